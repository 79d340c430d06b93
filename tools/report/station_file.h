// A station file: CSV rows with a name column and an amount column, turned
// into the arrays the registry takes. Names are used exactly as the file holds
// them (after unquoting) and stay inside the file's text, which the
// StationFile keeps alive.
#pragma once

#include "csv.h"
#include "decimal.h"
#include "file_text.h"
#include "huge_pages.h"
#include "row_lines.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator whose resize leaves new elements unset, for arrays that
// threads fill after sizing them: a zeroing resize would write every page on
// one thread first. One made with a place hands out that room, which another
// array owns, to its first request that fits, and never frees it: a piece of
// a file read by a thread of its own fills its part of the whole file's
// array directly.
template <typename T> struct Uninitialized : std::allocator<T> {
    template <typename U> struct rebind {
        using other = Uninitialized<U>;
    };
    using is_always_equal = std::false_type;
    T *place = nullptr;
    size_t room = 0;

    Uninitialized() = default;
    Uninitialized(T *given_place, size_t given_room) : place(given_place), room(given_room) {}
    template <typename U> explicit Uninitialized(const Uninitialized<U> &) {}
    // A large array in a mapping of its own, in huge pages from its start on.
    T *allocate(size_t count)
    {
        if (place && count <= room)
            return place;
        if (!large(count))
            return std::allocator<T>::allocate(count);
        if (char *pages = map_huge_pages(count * sizeof(T), false))
            return static_cast<T *>(static_cast<void *>(pages));
        throw std::bad_alloc();
    }
    void deallocate(T *at, size_t count)
    {
        if (at == place)
            return;
        if (large(count))
            (void)munmap(at, mapped_length(count * sizeof(T), false));
        else
            std::allocator<T>::deallocate(at, count);
    }
    static bool large(size_t count)
    {
        return count >= own_mapping_from / sizeof(T) && count <= SIZE_MAX / 2 / sizeof(T);
    }
    bool operator==(const Uninitialized &other) const { return place == other.place; }
    template <typename U, typename... Arguments> void construct(U *at, Arguments &&...arguments)
    {
        if constexpr (sizeof...(Arguments) == 0)
            ::new (static_cast<void *>(at)) U;
        else
            ::new (static_cast<void *>(at)) U(std::forward<Arguments>(arguments)...);
    }
};

struct LoadOptions {
    char delimiter = ',';
    char decimal = '.'; // the decimal separator: '.' or ','
    bool header = true;
    std::string name_column = "1", amount_column = "2"; // header text or 1-based number
    // Every -a given, in order, when there are several or one is a span of
    // columns (2-366, or 2- up to the last): each amount column is a group.
    std::vector<std::string> amount_columns;
    std::vector<std::string> group_columns; // --by: a report per group of rows
    std::vector<std::string> kept_columns;  // --keep: values written beside the answer
    // A default names its column by number alone, whatever the header holds:
    // a header of numbers (pandas writes 0,1,...) must not move it.
    bool name_column_given = false, amount_column_given = false;
    std::vector<std::string> missing = {"NA"}; // besides an empty field, texts of a missing amount
    bool skip_invalid = false; // skip rows without a usable station instead of failing
    // Rows of the common shape read in one pass (take_plain_rows); off, every
    // row takes the general reading, which the tests compare it with.
    bool plain_rows = true;
};

// The group of each station row (--by), numbered from 0 in the order of the
// groups' first rows, and what each group holds.
struct RowGroups {
    std::vector<uint32_t, Uninitialized<uint32_t>> of_row; // one a station row
    std::vector<std::string> keys;    // each group's texts, each ended by a NUL
    std::vector<DecimalScale> scales; // the places and digits of its amounts
    // A key's group: open addressing on the key's hash, group + 1 in each
    // used slot; a power of two of slots, at most half of them used.
    std::vector<uint32_t> slots;
    std::string key;   // the last row's key, its memory kept
    uint32_t last = 0; // the last row's group
};

// The group of a key (each of its texts ended by a NUL), numbered anew after
// the others when it is new.
uint32_t group_of_key(RowGroups &groups, std::string_view key);

// The values of the --keep columns: one a station row and column, in that order.
struct KeptValues {
    std::string text;           // every value, each ended by a NUL
    std::vector<size_t> starts; // where each value starts in text
};

// The amounts of a file with several amount columns (a wide file), each
// column a group: one a station row and column, NaN where a cell is skipped.
struct WideAmounts {
    std::vector<double> cells;
    std::vector<DecimalScale> scales; // each column's places and digits
    size_t skipped = 0, skipped_missing = 0;
};

struct StationFile {
    FileText text; // the file's bytes, rewritten in place by the reader; then the names alone
    std::vector<const char *, Uninitialized<const char *>> names;
    std::vector<double, Uninitialized<double>> amounts;
    RowLines lines;                    // the line where each station's row starts
    std::vector<size_t> skipped_lines; // rows skipped by skip_invalid
    size_t skipped_missing = 0;        // of those, the rows whose amount is missing
    // Beside each skipped line: its row's name ("" when it has none) and why
    // it holds no station, for the message about a name asked for.
    std::vector<std::pair<std::string, std::string>> skipped_rows;
    DecimalScale scale;       // the places and digits the amounts need
    std::string amount_title; // the amount column's header text, or what it is
    // The header's first column besides the name's and the amount's whose
    // text looks like a date's ("date", "Day", "obs_time"), or "".
    std::string date_title;
    RowGroups groups; // with --by
    KeptValues kept;  // with --keep
    WideAmounts wide; // with several amount columns
    // The header's texts of the --by, --keep and amount columns, or "column N"
    // without a header (an amount column's text is its group's value).
    std::vector<std::string> group_titles, kept_titles, wide_titles;
};

// Why a column argument cannot choose a column, or "" when it can: it must be
// a number from 1 or a header's text, and a header's text needs a header row.
std::string column_fault(const std::string &column, bool header);

// The columns chosen and the number of fields every row must have.
struct Layout {
    size_t name, amount, keep, count;
    bool header;
    // 0-based, in the order given: the --by and --keep columns, and every
    // amount column of a wide file (empty for one amount column).
    std::vector<size_t> groups = {}, kept = {}, amounts = {};

    // Whether rows hold more than a name and an amount to read.
    bool extras() const { return !groups.empty() || !kept.empty() || !amounts.empty(); }
};

// The start of load_stations: reads the first row of file.text, chooses the
// columns and takes the first row as a station when there is no header.
// Leaves reader at the row after it, or sets done when the file is empty.
// False after filling error, as load_stations.
bool start_load(StationFile &file, const LoadOptions &options, csv::Reader &reader, Layout &layout,
                csv::Error &error, bool &done);

// Adds the rows from reader on that hold a station in the common shape:
// exactly layout.count fields, each plain as csv::peek_plain_rows has it
// (unquoted or simply quoted), a name and an amount that read_plain_decimal
// reads and that is no missing text. Stops at the end or at the first other
// row, with the reader at its start and the text untouched; returns the rows
// taken.
size_t take_plain_rows(StationFile &file, const LoadOptions &options, const Layout &layout,
                       csv::Reader &reader);

// The rest of load_stations: every row left in reader added to file. False
// after filling error, as load_stations.
bool load_rows(StationFile &file, const LoadOptions &options, const Layout &layout,
               csv::Reader &reader, csv::Error &error);

// Reads file.text into names, amounts and lines with the given options.
// Returns false after filling error (with the line where the faulty row
// starts, or the header's line) for: an unclosed quote, text after a closing
// quote, a NUL byte, a header without a chosen column, a row whose number of
// fields differs from the header's (from the first row's without a header),
// an empty name, an amount that is missing (empty, NA or one of
// options.missing), not a number, not finite, out of range, or followed by
// other text. With skip_invalid such rows are skipped and counted instead;
// the reader's own errors are always errors.
bool load_stations(StationFile &file, const LoadOptions &options, csv::Error &error);

// After a load that failed on a short word where an amount belongs: a hint
// at --na when the file holds the word again as a field, else "".
std::string missing_mark_hint(const StationFile &file, const LoadOptions &options,
                              const csv::Error &error);

// text with control bytes written as escapes (\r, \n, \t, \x01), so that a
// message shows them instead of acting on them.
std::string escaped(std::string_view text);
