// Each row's group from a column of texts, numbered in the order of the
// groups' first rows, as pandas.factorize numbers them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>

namespace py = pybind11;

// The codes and the number of groups of a 1-d object array whose every item
// is a str, or nothing when one is not (the caller then factorizes). Called
// with the GIL held.
std::optional<py::tuple> text_group_codes(const py::array &values);
