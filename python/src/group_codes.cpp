#include "group_codes.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

bool text_of(PyObject *value, std::string_view &text)
{
    if (!PyUnicode_Check(value))
        return false;
    if (PyUnicode_IS_COMPACT_ASCII(value)) { // its bytes are its UTF-8: read in place, no call
        text = {static_cast<const char *>(PyUnicode_DATA(value)),
                static_cast<size_t>(PyUnicode_GET_LENGTH(value))};
        return true;
    }
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(value, &size);
    if (!bytes) {
        PyErr_Clear(); // a lone surrogate: pandas tells it apart, let it
        return false;
    }
    text = {bytes, static_cast<size_t>(size)};
    return true;
}

// The codes of the objects met, by address: a column's equal texts are
// mostly one object (pandas' reader and numpy's repeat share them), found
// here without hashing the text. Full, it takes no more.
struct ObjectCodes {
    static constexpr size_t slot_count = 4096;
    struct Slot {
        PyObject *object;
        int64_t code;
    };
    std::vector<Slot> slots = std::vector<Slot>(slot_count, Slot{nullptr, 0});
    size_t count = 0;

    static size_t slot_of(PyObject *object)
    {
        return (reinterpret_cast<uintptr_t>(object) >> 4) * 0x9E3779B1u % slot_count;
    }
    const int64_t *find(PyObject *object) const
    {
        size_t i = slot_of(object);
        while (slots[i].object && slots[i].object != object)
            i = (i + 1) % slot_count;
        return slots[i].object ? &slots[i].code : nullptr;
    }
    void add(PyObject *object, int64_t code)
    {
        if (count >= slot_count / 2)
            return;
        size_t i = slot_of(object);
        while (slots[i].object)
            i = (i + 1) % slot_count;
        slots[i] = {object, code};
        count++;
    }
};

} // namespace

std::optional<py::tuple> text_group_codes(const py::array &values)
{
    if (values.ndim() != 1 || values.dtype().kind() != 'O' ||
        !(values.flags() & py::array::c_style))
        return std::nullopt;
    const auto count = static_cast<size_t>(values.shape(0));
    const auto *objects = static_cast<PyObject *const *>(values.data());
    py::array_t<int64_t> array(static_cast<py::ssize_t>(count));
    int64_t *codes = array.mutable_data();
    std::unordered_map<std::string_view, int64_t> known;
    ObjectCodes by_object;
    PyObject *previous = nullptr;
    int64_t code = -1;
    for (size_t row = 0; row < count; row++) {
        // Rows of a date come together in most files: the same object again
        // has the same code.
        PyObject *object = objects[row];
        if (object != previous) {
            if (const int64_t *found = by_object.find(object)) {
                code = *found;
            } else {
                std::string_view text;
                if (!text_of(object, text))
                    return std::nullopt;
                const auto [at, added] =
                    known.try_emplace(text, static_cast<int64_t>(known.size()));
                code = at->second;
                by_object.add(object, code);
            }
            previous = object;
        }
        codes[row] = code;
    }
    return py::make_tuple(array, known.size());
}
