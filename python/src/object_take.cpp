#include "object_take.h"

#include "chunks.h"

#include <algorithm>
#include <cmath>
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

// IndexError unless every row is below size, and at least lowest.
void check_rows(const Indices &rows, int64_t size, int64_t lowest)
{
    const int64_t *wanted = rows.data();
    for (py::ssize_t i = 0; i < rows.size(); i++)
        if (wanted[i] < lowest || wanted[i] >= size)
            throw py::index_error("a row out of range");
}

// The total of the counts, one for each row; ValueError for a negative one.
size_t total_of(const Indices &rows, const Indices &counts)
{
    if (rows.size() != counts.size())
        throw py::value_error("one count a row");
    size_t total = 0;
    for (py::ssize_t i = 0; i < counts.size(); i++) {
        if (counts.data()[i] < 0)
            throw py::value_error("a negative count");
        total += static_cast<size_t>(counts.data()[i]);
    }
    return total;
}

// Writes item(i) counts[i] times for each i in turn into out (total items),
// on up to threads threads: each takes a run of the rows and starts where the counts
// before it end.
template <typename T, typename Item>
void repeat_into(T *out, size_t total, const Indices &counts, unsigned threads, const Item &item)
{
    const auto rows = static_cast<size_t>(counts.size());
    const int64_t *repeats = counts.data();
    const unsigned chunks = std::min(chunk_count(total, threads_for(total, threads), 1 << 16),
                                     chunk_count(rows, ~0u, 1));
    std::vector<size_t> starts(chunks + 1, 0);
    for (unsigned chunk = 0; chunk < chunks; chunk++) {
        starts[chunk + 1] = starts[chunk];
        for (size_t i = rows * chunk / chunks; i < rows * (chunk + 1) / chunks; i++)
            starts[chunk + 1] += static_cast<size_t>(repeats[i]);
    }
    for_chunks(rows, chunks, [&](size_t begin, size_t end, unsigned chunk) {
        T *at = out + starts[chunk];
        for (size_t i = begin; i < end; i++)
            at = std::fill_n(at, static_cast<size_t>(repeats[i]), item(i));
    });
}

// Writes item(i) into out[i] for each of count items, on up to threads threads.
template <typename T, typename Item>
void take_into(T *out, size_t count, unsigned threads, const Item &item)
{
    for_chunks(count, chunk_count(count, threads_for(count, threads), 1 << 16),
               [&](size_t begin, size_t end, unsigned) {
                   for (size_t i = begin; i < end; i++)
                       out[i] = item(i);
               });
}

} // namespace

py::array take_objects(const py::array &values, const Indices &rows, const py::object &fill,
                       unsigned threads)
{
    PyObject *const *items = objects_of(values);
    check_rows(rows, static_cast<int64_t>(values.shape(0)), -1);
    const auto count = static_cast<size_t>(rows.size());
    const int64_t *wanted = rows.data();
    py::array taken = objects_array(count);
    auto **out = static_cast<PyObject **>(taken.mutable_data());
    take_into(out, count, threads,
              [&](size_t i) { return wanted[i] < 0 ? fill.ptr() : items[wanted[i]]; });
    // Reference counts are not atomic: they change on the GIL's thread
    // alone, once a run of one object.
    for (size_t i = 0; i < count;) {
        size_t run = 1;
        while (i + run < count && out[i + run] == out[i])
            run++;
        Py_SET_REFCNT(out[i], Py_REFCNT(out[i]) + static_cast<Py_ssize_t>(run));
        i += run;
    }
    return taken;
}

py::array repeat_objects(const py::array &values, const Indices &rows, const Indices &counts,
                         unsigned threads)
{
    PyObject *const *items = objects_of(values);
    const size_t total = total_of(rows, counts);
    check_rows(rows, static_cast<int64_t>(values.shape(0)), 0);
    const int64_t *wanted = rows.data();
    py::array repeated = objects_array(total);
    repeat_into(static_cast<PyObject **>(repeated.mutable_data()), total, counts, threads,
                [&](size_t i) { return items[wanted[i]]; });
    for (py::ssize_t i = 0; i < rows.size(); i++) {
        PyObject *item = items[wanted[i]];
        Py_SET_REFCNT(item, Py_REFCNT(item) + static_cast<Py_ssize_t>(counts.data()[i]));
    }
    return repeated;
}

py::array_t<double> take_doubles(const Doubles &values, const Indices &rows, unsigned threads)
{
    check_rows(rows, static_cast<int64_t>(values.size()), -1);
    const double *items = values.data();
    const int64_t *wanted = rows.data();
    py::array_t<double> taken(rows.size());
    take_into(taken.mutable_data(), static_cast<size_t>(rows.size()), threads,
              [&](size_t i) { return wanted[i] < 0 ? std::nan("") : items[wanted[i]]; });
    return taken;
}

py::array_t<double> repeat_doubles(const Doubles &values, const Indices &rows,
                                   const Indices &counts, unsigned threads)
{
    const size_t total = total_of(rows, counts);
    check_rows(rows, static_cast<int64_t>(values.size()), 0);
    const double *items = values.data();
    const int64_t *wanted = rows.data();
    py::array_t<double> repeated(static_cast<py::ssize_t>(total));
    repeat_into(repeated.mutable_data(), total, counts, threads,
                [&](size_t i) { return items[wanted[i]]; });
    return repeated;
}
