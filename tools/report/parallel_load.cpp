#include "parallel_load.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

bool read_at_once(int fd, FileText &text, size_t size, unsigned threads)
{
    const size_t parts = std::max<size_t>(1, std::min<size_t>(threads, size >> 22));
    if (parts <= 1 || lseek(fd, 0, SEEK_CUR) != 0)
        return false;     // a small file, or standard input read from its middle: as ever
    set_size(text, size); // nothing zeroed: each part's read is the first touch of its pages
    std::vector<char> whole(parts, 0);
    {
        // Copying from the system's cache costs as much as parsing: each part
        // is read by a thread of its own.
        std::vector<std::jthread> workers;
        for (size_t k = 0; k < parts; k++)
            workers.emplace_back([&, k] {
                size_t at = size / parts * k;
                const size_t end = k + 1 == parts ? size : size / parts * (k + 1);
                for (ssize_t got = 1; at < end && got > 0;) {
                    got = pread(fd, text.data() + at, end - at, static_cast<off_t>(at));
                    if (got < 0 && errno == EINTR)
                        got = 1;
                    else if (got > 0)
                        at += static_cast<size_t>(got);
                }
                whole[k] = static_cast<char>(at == end);
            });
    }
    // pread leaves the offset where it was, at the start, until this.
    const bool read = std::all_of(whole.begin(), whole.end(), [](char part) { return part; }) &&
                      lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
    if (!read)
        set_size(text, 0);
    return read;
}

unsigned usable_cores()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    const unsigned known = std::thread::hardware_concurrency();
    return known > 0 ? known : 1;
}

unsigned threads_worth(size_t bytes, unsigned cores)
{
    // Measured: a million stations (16-18 MiB) take 2 threads for 0.65-0.7x
    // the wall time of one at 1.15-1.2x its CPU time; 3 or more save little
    // more time at much more CPU. Ten million take every core.
    constexpr size_t bytes_per_thread = size_t{8} << 20;
    return static_cast<unsigned>(
        std::clamp<size_t>((bytes + bytes_per_thread / 2) / bytes_per_thread, 1, cores));
}

namespace {

// Below this many bytes a piece costs its thread more than it saves.
constexpr size_t bytes_per_piece = size_t{1} << 16;

// Where the pieces of the rest of a text start, the first where the reader stands: each just after
// an LF that lies outside every quoted field, so that the one-thread reader
// would start a row there (a line end outside quotes always ends a row). A
// quote opens a quoted field only at a field's start; inside one, a doubled
// quote stands for a quote and any other closes it, as the reader has it.
// Text the reader would reject changes only pieces after the error, which
// is reported from the piece that holds it. Without an LF outside quotes
// near a target (a file of lone CRs, one long quoted field) fewer pieces.
std::vector<char *> piece_starts(const csv::Reader &rest, size_t pieces)
{
    char *const begin = rest.next, *const end = rest.end;
    const char delimiter = rest.delimiter;
    std::vector<char *> starts{begin};
    const size_t size = static_cast<size_t>(end - begin);
    size_t next = 1; // the piece whose start is sought
    char *p = begin;
    bool quoted = false;
    const auto target = [&](size_t piece) { return begin + size / pieces * piece; };
    while (next < pieces && p < end) {
        auto *quote = static_cast<char *>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        char *const stop = quote ? quote : end;
        if (!quoted) {
            // [p, stop) is outside quotes: every LF there may start a piece.
            while (next < pieces) {
                char *from = std::max(target(next), std::max(p, starts.back()));
                if (from >= stop)
                    break;
                auto *lf =
                    static_cast<char *>(std::memchr(from, '\n', static_cast<size_t>(stop - from)));
                if (!lf)
                    break;
                if (lf + 1 < end)
                    starts.push_back(lf + 1);
                next++;
            }
            if (quote) {
                const char before = quote == begin ? '\n' : quote[-1];
                quoted = before == delimiter || before == '\n' || before == '\r';
            }
            p = stop + 1;
        } else if (quote && quote + 1 < end && quote[1] == '"') {
            p = quote + 2; // a doubled quote inside a quoted field
        } else {
            quoted = false;
            p = stop + 1;
        }
    }
    return starts;
}

// One piece's stations, read with its lines counted from 0. Its names and
// amounts are read into its place in the file's arrays, room for `most`
// stations, and stay there unless it holds more.
struct Piece {
    StationFile stations;
    csv::Error error;
    bool read;
    size_t lines; // the line ends the piece holds
    size_t place, most;
};

// The stations a piece holds at most: one a line end, as every piece but the
// last ends after an LF (a lone CR that ends more rows sends the piece's
// arrays out of their place, which append_stations then copies).
size_t stations_at_most(const char *begin, const char *end, bool last)
{
    return csv::count_bytes(begin, end, '\n') + (last ? 1 : 0);
}

template <typename T, typename Allocator>
void read_in_place(std::vector<T, Allocator> &array, std::vector<T, Allocator> &whole,
                   const Piece &piece)
{
    array = std::vector<T, Allocator>(Allocator(whole.data() + piece.place, piece.most));
    array.reserve(piece.most);
}

void read_piece(Piece &piece, StationFile &file, char *begin, char *end, const LoadOptions &options,
                const Layout &layout)
{
    csv::Reader reader{begin, end, 0, options.delimiter};
    StationFile &stations = piece.stations;
    stations.wide.scales.assign(file.wide.scales.size(), DecimalScale{});
    stations.wide_titles = file.wide_titles; // for the messages
    // Room for every row the piece may hold, so that no array is copied as it grows.
    if (!layout.groups.empty())
        read_in_place(stations.groups.of_row, file.groups.of_row, piece);
    stations.kept.starts.reserve(piece.most * layout.kept.size());
    stations.wide.cells.reserve(piece.most * layout.amounts.size());
    read_in_place(piece.stations.names, file.names, piece);
    read_in_place(piece.stations.amounts, file.amounts, piece);
    piece.read = load_rows(piece.stations, options, layout, reader, piece.error);
    piece.lines = reader.line;
}

// Appends what a piece whose first line is `line` says besides its stations.
void append_lines(StationFile &file, const StationFile &piece, size_t line)
{
    file.lines.append(piece.lines, line);
    for (const size_t at : piece.skipped_lines)
        file.skipped_lines.push_back(at + line);
    file.skipped_missing += piece.skipped_missing;
    file.skipped_rows.insert(file.skipped_rows.end(), piece.skipped_rows.begin(),
                             piece.skipped_rows.end());
    file.scale.places = std::max(file.scale.places, piece.scale.places);
    file.scale.digits = std::max(file.scale.digits, piece.scale.digits);
}

void include(DecimalScale &scale, const DecimalScale &more)
{
    scale.places = std::max(scale.places, more.places);
    scale.digits = std::max(scale.digits, more.digits);
}

// Room in file for what every piece holds besides names, amounts and lines.
void reserve_extras(StationFile &file, const std::vector<Piece> &read)
{
    size_t text = 0, kept = 0, cells = 0;
    for (const Piece &piece : read) {
        text += piece.stations.kept.text.size();
        kept += piece.stations.kept.starts.size();
        cells += piece.stations.wide.cells.size();
    }
    file.kept.text.reserve(file.kept.text.size() + text);
    file.kept.starts.reserve(file.kept.starts.size() + kept);
    file.wide.cells.reserve(file.wide.cells.size() + cells);
}

// Appends what a piece holds besides names, amounts and lines.
void append_extras(StationFile &file, const StationFile &piece)
{
    const size_t offset = file.kept.text.size();
    file.kept.text += piece.kept.text;
    for (const size_t start : piece.kept.starts)
        file.kept.starts.push_back(start + offset);
    WideAmounts &wide = file.wide;
    wide.cells.insert(wide.cells.end(), piece.wide.cells.begin(), piece.wide.cells.end());
    for (size_t k = 0; k < wide.scales.size(); k++)
        include(wide.scales[k], piece.wide.scales[k]);
    wide.skipped += piece.wide.skipped;
    wide.skipped_missing += piece.wide.skipped_missing;
}

// Whether every piece's stations lie in its place, one piece right after the
// other: as they do unless rows were skipped or lines held no row.
bool read_in_a_row(const StationFile &file, const std::vector<Piece> &read)
{
    for (size_t k = 0; k < read.size(); k++) {
        const StationFile &piece = read[k].stations;
        if (piece.names.data() != file.names.data() + read[k].place ||
            piece.amounts.data() != file.amounts.data() + read[k].place ||
            (k + 1 < read.size() && piece.names.size() != read[k].most))
            return false;
    }
    return true;
}

// Gives file's groups every piece's rows, in order, each piece's groups
// numbered after the file's as they first come. The rows lie in their place
// when the pieces' stations do, and are renumbered there by a thread a piece.
void append_groups(RowGroups &groups, std::vector<Piece> &read, bool in_a_row)
{
    std::vector<std::vector<uint32_t>> global(read.size());
    for (size_t k = 0; k < read.size(); k++) {
        const RowGroups &piece = read[k].stations.groups;
        for (size_t g = 0; g < piece.keys.size(); g++) {
            global[k].push_back(group_of_key(groups, piece.keys[g]));
            include(groups.scales[global[k][g]], piece.scales[g]);
        }
    }
    const auto renumber = [&](size_t k) {
        auto &rows = read[k].stations.groups.of_row;
        std::transform(rows.begin(), rows.end(), rows.begin(),
                       [&](uint32_t group) { return global[k][group]; });
    };
    {
        std::vector<std::jthread> workers;
        for (size_t k = 1; k < read.size(); k++)
            workers.emplace_back(renumber, k);
        renumber(0);
    }
    if (in_a_row) {
        groups.of_row.resize(read.back().place + read.back().stations.groups.of_row.size());
        return; // the elements are there already: nothing is written
    }
    decltype(groups.of_row) all(groups.of_row.begin(),
                                groups.of_row.begin() + static_cast<ptrdiff_t>(read.front().place));
    for (const Piece &piece : read)
        all.insert(all.end(), piece.stations.groups.of_row.begin(),
                   piece.stations.groups.of_row.end());
    groups.of_row = std::move(all);
}

// Gives file's arrays the stations of every piece, in order, and releases
// the pieces.
void append_stations(StationFile &file, std::vector<Piece> &read)
{
    if (read_in_a_row(file, read)) {
        const size_t count = read.back().place + read.back().stations.names.size();
        file.names.resize(count); // the elements are there already: nothing is written
        file.amounts.resize(count);
        read.clear();
        return;
    }
    const auto before = static_cast<ptrdiff_t>(read.front().place);
    decltype(file.names) names(file.names.begin(), file.names.begin() + before);
    decltype(file.amounts) amounts(file.amounts.begin(), file.amounts.begin() + before);
    for (const Piece &piece : read) {
        names.insert(names.end(), piece.stations.names.begin(), piece.stations.names.end());
        amounts.insert(amounts.end(), piece.stations.amounts.begin(), piece.stations.amounts.end());
    }
    read.clear(); // before the arrays that may hold their stations go
    file.names = std::move(names);
    file.amounts = std::move(amounts);
}

// Sizes file's arrays for every piece's stations at most and gives each piece
// its place, counting each piece's line ends on a thread of its own.
void place_pieces(StationFile &file, std::vector<Piece> &read, const std::vector<char *> &starts)
{
    {
        std::vector<std::jthread> workers;
        for (size_t k = 1; k < read.size(); k++)
            workers.emplace_back([&, k] {
                read[k].most = stations_at_most(starts[k], starts[k + 1], k + 1 == read.size());
            });
        read[0].most = stations_at_most(starts[0], starts[1], read.size() == 1);
    }
    size_t place = file.names.size();
    for (Piece &piece : read) {
        piece.place = place;
        place += piece.most;
    }
    file.names.reserve(place);
    file.amounts.reserve(place);
}

} // namespace

bool load_stations_in_parallel(StationFile &file, const LoadOptions &options, csv::Error &error,
                               unsigned threads)
{
    const size_t pieces = std::min<size_t>(threads, file.text.size / bytes_per_piece);
    if (pieces <= 1)
        return load_stations(file, options, error);
    csv::Reader reader{};
    Layout layout{};
    bool done = false;
    const bool started = start_load(file, options, reader, layout, error, done);
    if (!started || done)
        return started;
    std::vector<char *> starts = piece_starts(reader, pieces);
    starts.push_back(reader.end);
    std::vector<Piece> read(starts.size() - 1);
    place_pieces(file, read, starts);
    if (!layout.groups.empty())
        file.groups.of_row.reserve(read.back().place + read.back().most);
    {
        std::vector<std::jthread> workers;
        for (size_t k = 1; k < read.size(); k++)
            workers.emplace_back(
                [&, k] { read_piece(read[k], file, starts[k], starts[k + 1], options, layout); });
        read_piece(read[0], file, starts[0], starts[1], options, layout);
    }
    // The first piece that fails holds the error the one-thread reader meets
    // first; the stations then matter no more.
    size_t line = reader.line;
    reserve_extras(file, read);
    for (const Piece &piece : read) {
        if (!piece.read) {
            error = piece.error;
            error.line += line;
            return false;
        }
        append_lines(file, piece.stations, line);
        append_extras(file, piece.stations);
        line += piece.lines;
    }
    if (!layout.groups.empty())
        append_groups(file.groups, read, read_in_a_row(file, read));
    append_stations(file, read);
    return true;
}

void release_whole_pages(char *begin, const char *end)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t into_page = reinterpret_cast<uintptr_t>(begin) % page;
    char *const first = into_page ? begin + (page - into_page) : begin;
    if (end - first >= static_cast<ptrdiff_t>(page))
        (void)madvise(first, static_cast<size_t>(end - first) / page * page, MADV_DONTNEED);
}

void keep_names_alone(StationFile &file, unsigned threads)
{
    const size_t count = file.names.size();
    if (count == 0) {
        release(file.text);
        return;
    }
    const size_t blocks = std::max<size_t>(1, std::min<size_t>(threads, count / 65536));
    const auto first_of = [&](size_t block) {
        return count / blocks * block + std::min(block, count % blocks);
    };
    // Where each block may write up to: the next block's first name, or past
    // the text's NUL, to the end of its own mapping (whose last huge page the
    // read touched whole).
    const size_t mapped = file.text.bytes.get_deleter().mapped;
    char *const text_end = file.text.data() + std::max(file.text.size + 1, mapped);
    std::vector<char *> limits(blocks);
    for (size_t block = 0; block < blocks; block++)
        limits[block] =
            block + 1 < blocks ? const_cast<char *>(file.names[first_of(block + 1)]) : text_end;
    // Each block's names move down to where its first name starts, in row
    // order: names lie in the text in row order, each after the one before,
    // so a name never moves past the start of a later one, and no block
    // writes where another reads.
    const auto compact = [&](size_t block) {
        const size_t first = first_of(block), last = first_of(block + 1);
        char *out = const_cast<char *>(file.names[first]);
        for (size_t i = first; i < last; i++) {
            const size_t size = std::strlen(file.names[i]) + 1;
            std::memmove(out, file.names[i], size);
            file.names[i] = out;
            out += size;
        }
        release_whole_pages(out, limits[block]);
    };
    std::vector<std::jthread> workers;
    for (size_t block = 1; block < blocks; block++)
        workers.emplace_back(compact, block);
    compact(0);
}
