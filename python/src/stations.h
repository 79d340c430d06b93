// Stations read from the caller's columns, checked before the registry is
// touched, so a refused call leaves the loaded stations as they were.
#pragma once

#include "decimal.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace py = pybind11;

// An allocator whose vectors leave the elements a resize adds unset, for the
// columns of millions of stations that are written whole right after they are
// sized, on several threads: nothing is zeroed on one thread first.
template <typename T> struct UnsetAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U> struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U> explicit UnsetAllocator(const UnsetAllocator<U> &) noexcept {}
    template <typename U> void construct(U *at) noexcept { ::new (static_cast<void *>(at)) U; }
    template <typename U, typename... Args> void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

template <typename T> using Column = std::vector<T, UnsetAllocator<T>>;

// Each name is copied into one text and preceded by its station's index
// (4 bytes), so a listed station's row is found from its name without a search.
struct StationSet {
    Column<char> text;
    Column<const char *> names; // into text, in row order
    Column<double> amounts;
    Column<int64_t> rows; // each station's row in the caller's columns
    // The decimal places and integer digits each amount needs (capped: past
    // 15 they all mean the same), and the scale the registry compares by.
    Column<uint8_t> places, digits;
    DecimalScale scale;

    size_t size() const { return names.size(); }
    // The index of the station whose text name is (a pointer the registry hands out).
    static uint32_t index_of(const char *name)
    {
        uint32_t index = 0;
        std::memcpy(&index, name - sizeof index, sizeof index);
        return index;
    }
};

// Reads names (a 1-d object array of str) and amounts (float64 of the same
// length). Raises ValueError naming the row for a missing or empty name, a
// name holding NUL, or a missing or non-finite amount, unless skip_invalid,
// which leaves such rows out; TypeError for a name that is not str. Called
// with the GIL held; the names are copied on up to threads threads.
StationSet read_stations(const py::array &names, const py::array_t<double> &amounts,
                         bool skip_invalid, unsigned threads);

// Fills set's places and digits: those of the shortest text that reads back
// as each amount (as std::to_chars writes it), as the report program reads that text.
// On up to threads threads.
void read_decimals(StationSet &set, unsigned threads);

// The scale of the listed stations' amounts, as of a file of their rows alone.
DecimalScale scale_of(const StationSet &set, std::span<const uint32_t> listed);
