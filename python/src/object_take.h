// The answer's columns of objects (names, texts of a by or kept column),
// built in one pass: numpy's take of an object array costs some 10 ns an
// item, a dry day's answer has millions, most of them the same few objects.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

// values[rows[i]] for each i, or fill where rows[i] is -1: as
// pandas.api.extensions.take(values, rows, allow_fill=True, fill_value=fill).
// IndexError for a row out of range. With the GIL held.
py::array take_objects(const py::array &values, const py::array_t<int64_t> &rows,
                       const py::object &fill);

// values[rows[i]] counts[i] times each, in turn: as
// numpy.repeat(values.take(rows), counts). One reference count change a
// run, not one an item. IndexError or ValueError for rows or counts out of range.
py::array repeat_objects(const py::array &values, const py::array_t<int64_t> &rows,
                         const py::array_t<int64_t> &counts);
