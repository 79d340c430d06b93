// The answer's columns (names, amounts, texts of a by or kept column), built
// on several threads: numpy's take of an object array costs some 10 ns an
// item, a dry day's answer has millions, most of them the same few objects,
// and the fresh pages of such a column cost more than its items.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Indices = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// values[rows[i]] for each i, or fill where rows[i] is -1: as
// pandas.api.extensions.take(values, rows, allow_fill=True, fill_value=fill).
// IndexError for a row out of range. With the GIL held; the items are set on
// up to threads threads (0: one for each 2^18), their references counted on
// this one.
py::array take_objects(const py::array &values, const Indices &rows, const py::object &fill,
                       unsigned threads);

// values[rows[i]] counts[i] times each, in turn: as
// numpy.repeat(values.take(rows), counts). One reference count change a
// run, not one an item. IndexError or ValueError for rows or counts out of
// range. Threads as take_objects'.
py::array repeat_objects(const py::array &values, const Indices &rows, const Indices &counts,
                         unsigned threads);

// The same for a column of doubles, NaN where rows[i] is -1.
py::array_t<double> take_doubles(const Doubles &values, const Indices &rows, unsigned threads);
py::array_t<double> repeat_doubles(const Doubles &values, const Indices &rows,
                                   const Indices &counts, unsigned threads);
