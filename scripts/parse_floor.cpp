// The parse floor of a station file: the least a program must do before it
// can answer anything. The file is mapped, split into lines and fields, and
// each row's name (where it starts, how long) and amount (std::from_chars,
// correctly rounded) are kept in arrays, on one thread. Nothing is registered
// and nothing is looked up; it prints the rows and the amounts' sum, so that
// no step can be left out by the compiler.
//
// Usage: parse_floor FILE   (a header, then NAME,AMOUNT rows)
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Rows {
    std::vector<const char *> names;
    std::vector<uint32_t> lengths;
    std::vector<double> amounts;
};

const char *map_file(const char *path, size_t *size)
{
    const int fd = open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0)
        return nullptr;
    *size = static_cast<size_t>(st.st_size);
    void *text = mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED)
        return nullptr;
    // Read once from start to end: let the kernel read ahead.
    madvise(text, *size, MADV_SEQUENTIAL);
    return static_cast<const char *>(text);
}

// Splits text (after its header line) into rows; false at a malformed row.
bool parse(const char *text, size_t size, Rows *rows)
{
    const char *end = text + size;
    const char *line = static_cast<const char *>(std::memchr(text, '\n', size));
    if (line == nullptr)
        return true;
    // Reserving by the smallest row (a one-byte name, a one-digit amount)
    // only reserves address space: untouched pages cost nothing.
    const size_t most = size / 4;
    rows->names.reserve(most);
    rows->lengths.reserve(most);
    rows->amounts.reserve(most);
    for (++line; line < end;) {
        const char *stop = static_cast<const char *>(std::memchr(line, '\n', end - line));
        if (stop == nullptr)
            stop = end;
        const char *comma = static_cast<const char *>(std::memchr(line, ',', stop - line));
        if (comma == nullptr)
            return false;
        double amount = 0;
        if (std::from_chars(comma + 1, stop, amount).ec != std::errc())
            return false;
        rows->names.push_back(line);
        rows->lengths.push_back(static_cast<uint32_t>(comma - line));
        rows->amounts.push_back(amount);
        line = stop + 1;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: parse_floor FILE\n");
        return 2;
    }
    size_t size = 0;
    const char *text = map_file(argv[1], &size);
    if (text == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    Rows rows;
    if (!parse(text, size, &rows)) {
        std::fprintf(stderr, "%s: a row without NAME,AMOUNT\n", argv[1]);
        return 2;
    }
    double sum = 0;
    for (double a : rows.amounts)
        sum += a;
    std::printf("%zu rows, amounts sum to %.17g\n", rows.amounts.size(), sum);
    return 0;
}
