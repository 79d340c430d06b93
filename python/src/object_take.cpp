#include "object_take.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// values as the items of a 1-d object array; TypeError for any other.
PyObject *const *objects_of(const py::array &values)
{
    if (values.ndim() != 1 || values.dtype().kind() != 'O' ||
        !(values.flags() & py::array::c_style))
        throw py::type_error("a contiguous 1-d array of objects is needed");
    return static_cast<PyObject *const *>(values.data());
}

// A new array of count objects whose items the caller sets: numpy's C API
// leaves a new object array's items null (np.empty would fill in None, a
// reference each).
py::array objects_array(size_t count)
{
    return py::array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
}

} // namespace

py::array take_objects(const py::array &values, const py::array_t<int64_t> &rows,
                       const py::object &fill)
{
    PyObject *const *items = objects_of(values);
    const auto size = static_cast<int64_t>(values.shape(0));
    const auto count = static_cast<size_t>(rows.size());
    const int64_t *wanted = rows.data();
    for (size_t i = 0; i < count; i++)
        if (wanted[i] < -1 || wanted[i] >= size)
            throw py::index_error("a row out of range");
    py::array taken = objects_array(count);
    auto **out = static_cast<PyObject **>(taken.mutable_data());
    for (size_t i = 0; i < count; i++) {
        PyObject *item = wanted[i] < 0 ? fill.ptr() : items[wanted[i]];
        Py_INCREF(item);
        out[i] = item;
    }
    return taken;
}

py::array repeat_objects(const py::array &values, const py::array_t<int64_t> &rows,
                         const py::array_t<int64_t> &counts)
{
    PyObject *const *items = objects_of(values);
    const auto size = static_cast<int64_t>(values.shape(0));
    if (rows.size() != counts.size())
        throw py::value_error("one count a row");
    const int64_t *wanted = rows.data();
    const int64_t *repeats = counts.data();
    size_t total = 0;
    for (py::ssize_t i = 0; i < rows.size(); i++) {
        if (wanted[i] < 0 || wanted[i] >= size)
            throw py::index_error("a row out of range");
        if (repeats[i] < 0)
            throw py::value_error("a negative count");
        total += static_cast<size_t>(repeats[i]);
    }
    py::array repeated = objects_array(total);
    auto **out = static_cast<PyObject **>(repeated.mutable_data());
    for (py::ssize_t i = 0; i < rows.size(); i++) {
        PyObject *item = items[wanted[i]];
        const auto run = static_cast<size_t>(repeats[i]);
        Py_SET_REFCNT(item, Py_REFCNT(item) + static_cast<Py_ssize_t>(run));
        out = std::fill_n(out, run, item);
    }
    return repeated;
}
