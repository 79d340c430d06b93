#include "stations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// Where a checked name lies: the str object's own UTF-8, valid while the
// caller's array holds the object.
struct NameView {
    const char *text;
    size_t size;
};

[[noreturn]] void refuse_row(size_t row, const std::string &what)
{
    throw py::value_error("row " + std::to_string(row) + ": " + what);
}

bool is_missing(PyObject *value)
{
    return value == Py_None || (PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value)));
}

// The fault of row's name, or "" when it is a usable name (then in view).
std::string name_fault(PyObject *value, size_t row, NameView &view)
{
    if (is_missing(value))
        return "missing name";
    if (!PyUnicode_Check(value))
        throw py::type_error("row " + std::to_string(row) + ": a name must be str, not " +
                             std::string(Py_TYPE(value)->tp_name));
    Py_ssize_t size = 0;
    const char *text = PyUnicode_AsUTF8AndSize(value, &size);
    if (!text)
        throw py::error_already_set();
    view = {text, static_cast<size_t>(size)};
    if (size == 0)
        return "empty name";
    if (std::memchr(text, '\0', view.size))
        return "name holds NUL";
    return "";
}

std::string amount_fault(double amount)
{
    if (std::isnan(amount))
        return "missing amount";
    return std::isfinite(amount) ? "" : "amount is not finite";
}

} // namespace

StationSet read_stations(const py::array &names, const py::array_t<double> &amounts,
                         bool skip_invalid)
{
    if (names.ndim() != 1 || amounts.ndim() != 1 || names.shape(0) != amounts.shape(0))
        throw py::value_error("names and amounts must be columns of one length");
    if (names.dtype().kind() != 'O' || !(names.flags() & py::array::c_style))
        throw py::type_error("names must be a contiguous array of objects");
    const size_t count = static_cast<size_t>(names.shape(0));
    if (count > UINT32_MAX)
        throw py::value_error("more than 2^32 stations");
    const auto *objects = static_cast<PyObject *const *>(names.data());
    const auto amount = amounts.unchecked<1>();

    StationSet set;
    std::vector<NameView> views;
    views.reserve(count);
    set.amounts.reserve(count);
    set.rows.reserve(count);
    size_t text_size = 0;
    for (size_t row = 0; row < count; row++) {
        NameView view{nullptr, 0};
        std::string fault = name_fault(objects[row], row, view);
        const double value = amount(static_cast<py::ssize_t>(row));
        if (fault.empty())
            fault = amount_fault(value);
        if (!fault.empty()) {
            if (!skip_invalid)
                refuse_row(row, fault);
            continue;
        }
        views.push_back(view);
        set.amounts.push_back(value);
        set.rows.push_back(static_cast<int64_t>(row));
        text_size += sizeof(uint32_t) + view.size + 1;
    }

    set.text.resize(text_size);
    set.names.resize(views.size());
    char *at = set.text.data();
    for (size_t i = 0; i < views.size(); i++) {
        const auto index = static_cast<uint32_t>(i);
        std::memcpy(at, &index, sizeof index);
        at += sizeof index;
        std::memcpy(at, views[i].text, views[i].size);
        set.names[i] = at;
        at += views[i].size;
        *at++ = '\0';
    }
    return set;
}

namespace {

// The decimals of value's shortest text as the report program reads it.
Decimal written_decimal(double value)
{
    std::array<char, 32> text;
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    Decimal number{0, 0, 0};
    parse_decimal({text.data(), static_cast<size_t>(written.ptr - text.data())}, '.', number);
    return number;
}

} // namespace

void read_decimals(StationSet &set)
{
    // Amounts repeat (0.1 mm steps): a small cache of their decimals, keyed
    // by the double's bits, spares most conversions.
    constexpr size_t slots = 4096;
    struct Slot {
        uint64_t bits;
        uint8_t places, digits;
        bool used;
    };
    std::vector<Slot> cache(slots, Slot{0, 0, 0, false});
    const auto capped = [](int count) { return static_cast<uint8_t>(std::min(count, 16)); };
    set.places.resize(set.size());
    set.digits.resize(set.size());
    for (size_t i = 0; i < set.size(); i++) {
        uint64_t bits = 0;
        std::memcpy(&bits, &set.amounts[i], sizeof bits);
        Slot &slot = cache[(bits ^ (bits >> 29) ^ (bits >> 41)) % slots];
        if (!slot.used || slot.bits != bits) {
            const Decimal number = written_decimal(set.amounts[i]);
            slot = Slot{bits, capped(number.places), capped(number.digits), true};
        }
        set.places[i] = slot.places;
        set.digits[i] = slot.digits;
    }
}

DecimalScale scale_of(const StationSet &set, std::span<const uint32_t> listed)
{
    DecimalScale scale;
    for (const uint32_t station : listed)
        scale.include(Decimal{0, set.places[station], set.digits[station]});
    return scale;
}
