#include "group_codes.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace {

bool text_of(PyObject *value, std::string_view &text)
{
    if (!PyUnicode_Check(value))
        return false;
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(value, &size);
    if (!bytes) {
        PyErr_Clear(); // a lone surrogate: pandas tells it apart, let it
        return false;
    }
    text = {bytes, static_cast<size_t>(size)};
    return true;
}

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
    std::string_view previous;
    int64_t code = -1;
    for (size_t row = 0; row < count; row++) {
        std::string_view text;
        if (!text_of(objects[row], text))
            return std::nullopt;
        // Rows of a date come together in most files: the hash is taken
        // only where the text changes.
        if (code < 0 || text != previous) {
            const auto [at, added] = known.try_emplace(text, static_cast<int64_t>(known.size()));
            code = at->second;
            previous = text;
        }
        codes[row] = code;
    }
    return py::make_tuple(array, known.size());
}
