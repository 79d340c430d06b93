#include "name_offsets.h"

#include "parallel_load.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace {

static_assert(sizeof(const char *) >= sizeof(uint32_t));

// The array's bytes: offset i is written at 4 * i, over the references
// already read (a write never reaches a reference not yet read), and
// copied with memcpy, as the array's elements are references.
unsigned char *bytes_of(StationFile &file)
{
    return reinterpret_cast<unsigned char *>(file.names.data());
}

// Offsets of rows [first, last) written from the block's own start on, in row order.
void block_to_offsets(StationFile &file, size_t first, size_t last)
{
    unsigned char *const bytes = bytes_of(file);
    const char *const text = file.text.data();
    unsigned char *out = bytes + first * sizeof(const char *);
    for (size_t i = first; i < last; i++, out += sizeof(uint32_t)) {
        const char *name = nullptr;
        std::memcpy(&name, bytes + i * sizeof name, sizeof name);
        const auto offset = static_cast<uint32_t>(name - text);
        std::memcpy(out, &offset, sizeof offset);
    }
}

} // namespace

const uint32_t *names_to_offsets(StationFile &file, unsigned threads)
{
    const size_t count = file.names.size();
    if (count == 0 || file.text.size > UINT32_MAX)
        return nullptr;
    // Each block's offsets first go to the block's own start, side by side
    // on several threads, then each block's move down after the one before.
    const size_t blocks = std::clamp<size_t>(count / 65536, 1, std::max(threads, 1u));
    const auto first_of = [&](size_t block) { return count / blocks * block; };
    const auto last_of = [&](size_t block) {
        return block + 1 == blocks ? count : first_of(block + 1);
    };
    {
        std::vector<std::jthread> workers;
        for (size_t block = 1; block < blocks; block++)
            workers.emplace_back(
                [&, block] { block_to_offsets(file, first_of(block), last_of(block)); });
        block_to_offsets(file, 0, last_of(0));
    }
    unsigned char *const bytes = bytes_of(file);
    for (size_t block = 1; block < blocks; block++)
        std::memmove(bytes + first_of(block) * sizeof(uint32_t),
                     bytes + first_of(block) * sizeof(const char *),
                     (last_of(block) - first_of(block)) * sizeof(uint32_t));
    // The array's other half is not read again before names_from_offsets writes it.
    release_whole_pages(reinterpret_cast<char *>(bytes) + count * sizeof(uint32_t),
                        reinterpret_cast<char *>(bytes) + count * sizeof(const char *));
    return reinterpret_cast<const uint32_t *>(bytes);
}

void names_from_offsets(StationFile &file)
{
    unsigned char *const bytes = bytes_of(file);
    const char *const text = file.text.data();
    // From the last row down: reference i is written at 8 * i, over offsets
    // already read.
    for (size_t i = file.names.size(); i-- > 0;) {
        uint32_t offset = 0;
        std::memcpy(&offset, bytes + i * sizeof offset, sizeof offset);
        const char *name = text + offset;
        std::memcpy(bytes + i * sizeof name, &name, sizeof name);
    }
}
