// Loading a station file on several threads: the file cut at line ends into
// pieces that threads read side by side, with the same stations, the same
// errors and the same messages as the one-thread reader.
#pragma once

#include "station_file.h"

#include <string>

// Reads the first `size` bytes of the file fd into text, which is empty and
// has room for them, on up to `threads` threads, and leaves fd's offset after
// them; the caller reads on from there. Returns false (text empty again, fd
// where it was) for a small file, a descriptor not at its start, or bytes
// that cannot all be had so, as from a file that shrank; the caller then
// reads as it would have.
bool read_at_once(int fd, FileText &text, size_t size, unsigned threads);

// The cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

// The threads worth starting on a file of `bytes`, at most `cores`: one for
// each 8 MiB, rounded to the nearest. Each thread more costs CPU time (the threads share the
// memory's bandwidth), so a small file takes fewer than every core.
unsigned threads_worth(size_t bytes, unsigned cores);

// load_stations on up to `threads` threads: the same stations, lines,
// skipped rows and scale, and on failure the same error (the first faulty
// row in file order, with its line), whatever the number of threads.
bool load_stations_in_parallel(StationFile &file, const LoadOptions &options, csv::Error &error,
                               unsigned threads);

// Gives the whole pages inside [begin, end) back to the system: bytes of an
// allocation of the loader's that are never read again before they are
// written (they read as zero if they are).
void release_whole_pages(char *begin, const char *end);

// Moves the names together inside file.text, each with its NUL, points
// file.names at them and gives the rest of the text's pages back: the rest of
// the file is needed no more, and at millions of stations it costs more than
// the names. file.text then holds the names alone.
void keep_names_alone(StationFile &file, unsigned threads);
