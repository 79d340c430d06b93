#include "stations.h"

#include "chunks.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Where a checked name lies: the str object's own UTF-8, valid while the
// caller's array holds the object, and where its copy goes in the set's text.
struct NameView {
    const char *text;
    size_t size, offset;
};

[[noreturn]] void refuse_row(size_t row, const std::string &what)
{
    throw py::value_error("row " + std::to_string(row) + ": " + what);
}

bool is_missing(PyObject *value)
{
    return value == Py_None || (PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value)));
}

// The fault of row's name, or null when it is a usable name (then in view).
const char *name_fault(PyObject *value, size_t row, NameView &view)
{
    if (!PyUnicode_Check(value) && is_missing(value))
        return "missing name";
    if (!PyUnicode_Check(value))
        throw py::type_error("row " + std::to_string(row) + ": a name must be str, not " +
                             std::string(Py_TYPE(value)->tp_name));
    Py_ssize_t size = 0;
    const char *text = nullptr;
    if (PyUnicode_IS_COMPACT_ASCII(value)) { // its bytes are its UTF-8: read in place, no call
        text = static_cast<const char *>(PyUnicode_DATA(value));
        size = PyUnicode_GET_LENGTH(value);
    } else if (!(text = PyUnicode_AsUTF8AndSize(value, &size))) {
        throw py::error_already_set();
    }
    view = {text, static_cast<size_t>(size), 0};
    if (size == 0)
        return "empty name";
    if (std::memchr(text, '\0', view.size))
        return "name holds NUL";
    return nullptr;
}

const char *amount_fault(double amount)
{
    if (std::isnan(amount))
        return "missing amount";
    return std::isfinite(amount) ? nullptr : "amount is not finite";
}

// A row whose name is a compact ASCII str (its bytes are its UTF-8) that is
// usable, with a usable amount: checked on any thread, as it only reads the
// object, which the caller's array keeps while its thread holds the GIL.
// Every other row is left to read_row on the GIL's thread.
bool quick_row(PyObject *value, double amount, size_t &size)
{
    if (!PyUnicode_Check(value) || !PyUnicode_IS_COMPACT_ASCII(value) || !std::isfinite(amount))
        return false;
    size = static_cast<size_t>(PyUnicode_GET_LENGTH(value));
    return size > 0 && !std::memchr(PyUnicode_DATA(value), '\0', size);
}

// Row's name in view, or false when the row is left out (skip_invalid);
// raises for the row's fault otherwise. With the GIL.
bool read_row(PyObject *value, double amount, size_t row, bool skip_invalid, NameView &view)
{
    const char *fault = name_fault(value, row, view);
    if (!fault)
        fault = amount_fault(amount);
    if (fault && !skip_invalid)
        refuse_row(row, fault);
    return !fault;
}

// What a first pass finds in one chunk of rows: the usable ones and their
// text bytes, and the rows the GIL's thread reads (in row order).
struct ChunkCount {
    size_t stations = 0, text_size = 0;
    std::vector<size_t> slow_rows;
};

} // namespace

StationSet read_stations(const py::array &names, const py::array_t<double> &amounts,
                         bool skip_invalid, unsigned threads)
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
    const auto amount_at = [&](size_t row) { return amount(static_cast<py::ssize_t>(row)); };

    // First the quick rows are counted on up to threads threads, then the
    // others read in row order on this one, so the first faulty row raises.
    const unsigned chunks = chunk_count(count, threads, 1 << 16);
    std::vector<ChunkCount> counted(chunks);
    for_chunks(count, chunks, [&](size_t begin, size_t end, unsigned chunk) {
        ChunkCount &c = counted[chunk];
        for (size_t row = begin; row < end; row++) {
            size_t size = 0;
            if (quick_row(objects[row], amount_at(row), size)) {
                c.stations++;
                c.text_size += sizeof(uint32_t) + size + 1;
            } else {
                c.slow_rows.push_back(row);
            }
        }
    });
    std::vector<std::vector<NameView>> slow_views(chunks);
    for (unsigned chunk = 0; chunk < chunks; chunk++) {
        ChunkCount &c = counted[chunk];
        std::vector<size_t> usable;
        for (const size_t row : c.slow_rows) {
            NameView view{nullptr, 0, 0};
            if (!read_row(objects[row], amount_at(row), row, skip_invalid, view))
                continue;
            usable.push_back(row);
            slow_views[chunk].push_back(view);
            c.stations++;
            c.text_size += sizeof(uint32_t) + view.size + 1;
        }
        c.slow_rows = std::move(usable);
    }

    // Then each chunk's stations are copied where the chunks before it end.
    std::vector<size_t> first_station(chunks + 1, 0), first_byte(chunks + 1, 0);
    for (unsigned chunk = 0; chunk < chunks; chunk++) {
        first_station[chunk + 1] = first_station[chunk] + counted[chunk].stations;
        first_byte[chunk + 1] = first_byte[chunk] + counted[chunk].text_size;
    }
    StationSet set;
    set.text.resize(first_byte[chunks]);
    set.names.resize(first_station[chunks]);
    set.amounts.resize(first_station[chunks]);
    set.rows.resize(first_station[chunks]);
    for_chunks(count, chunks, [&](size_t begin, size_t end, unsigned chunk) {
        const std::vector<size_t> &slow = counted[chunk].slow_rows;
        size_t next_slow = 0, station = first_station[chunk];
        char *at = set.text.data() + first_byte[chunk];
        for (size_t row = begin; row < end; row++) {
            const char *text = nullptr;
            size_t size = 0;
            if (next_slow < slow.size() && slow[next_slow] == row) {
                text = slow_views[chunk][next_slow].text;
                size = slow_views[chunk][next_slow++].size;
            } else if (quick_row(objects[row], amount_at(row), size)) {
                text = static_cast<const char *>(PyUnicode_DATA(objects[row]));
            } else {
                continue; // left out
            }
            const auto index = static_cast<uint32_t>(station);
            std::memcpy(at, &index, sizeof index);
            at += sizeof index;
            std::memcpy(at, text, size);
            at[size] = '\0';
            set.names[station] = at;
            at += size + 1;
            set.amounts[station] = amount_at(row);
            set.rows[station++] = static_cast<int64_t>(row);
        }
    });
    return set;
}

namespace {

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The decimal places and integer digits of value's shortest text, as the
// report program reads that text, capped at 16 (past 15 the amounts compare
// as doubles). The text with the fewest places that reads back as value is
// the shortest text: with D integer digits and p places, its digits are
// value * 10^p rounded (off by under 0.2 below 10^15, so the rounding finds
// them), and it reads back exactly when their one correctly rounded division
// by 10^p gives value again.
Decimal written_decimal(double value)
{
    const double magnitude = std::fabs(value);
    int digits = 0;
    while (digits < 16 && magnitude >= powers_of_ten[std::min(digits, 15)])
        digits++;
    for (int places = 0; digits + places <= 15; places++) {
        // Rounded by truncation, as nearbyint is a library call: below 10^15
        // and within 0.2 of the digits wanted, the sum's own rounding cannot
        // move it past them, and any other result fails the test below.
        const auto whole =
            static_cast<double>(static_cast<int64_t>(magnitude * powers_of_ten[places] + 0.5));
        if (whole / powers_of_ten[places] == magnitude)
            return Decimal{value, places, digits};
    }
    return Decimal{value, 16, digits};
}

} // namespace

void read_decimals(StationSet &set, unsigned threads)
{
    set.places.resize(set.size());
    set.digits.resize(set.size());
    for_chunks(set.size(), chunk_count(set.size(), threads, 1 << 16),
               [&set](size_t begin, size_t end, unsigned) {
                   for (size_t i = begin; i < end; i++) {
                       const Decimal number = written_decimal(set.amounts[i]);
                       set.places[i] = static_cast<uint8_t>(number.places);
                       set.digits[i] = static_cast<uint8_t>(number.digits);
                   }
               });
}

DecimalScale scale_of(const StationSet &set, std::span<const uint32_t> listed)
{
    DecimalScale scale;
    for (const uint32_t station : listed)
        scale.include(Decimal{0, set.places[station], set.digits[station]});
    return scale;
}
