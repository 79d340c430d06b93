#include "file_text.h"

#include "huge_pages.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// Room for bytes, unset; null when memory runs out. A room written whole
// soon after is faulted in at once.
std::unique_ptr<char[], TextRoom> new_room(size_t bytes, bool written_whole)
{
    // In huge pages for a large file: most of the faults of its read. The
    // last huge page whole, as the text past the names is given back.
    if (bytes >= own_mapping_from)
        if (char *room = map_huge_pages(bytes, true)) {
            if (written_whole)
                fill_huge_pages_while_cheap(room, mapped_length(bytes, true));
            return {room, TextRoom{mapped_length(bytes, true)}};
        }
    try {
        // Not zeroed: the bytes up to the size are copied, the rest are read into.
        return {std::make_unique_for_overwrite<char[]>(bytes).release(), TextRoom{}};
    } catch (const std::bad_alloc &) {
        return {nullptr, TextRoom{}};
    }
}

} // namespace

void TextRoom::operator()(char *bytes) const
{
    if (mapped > 0)
        (void)munmap(bytes, mapped);
    else
        delete[] bytes;
}

size_t most_text_bytes()
{
    return static_cast<size_t>(PTRDIFF_MAX) - 1;
}

bool make_room(FileText &text, size_t room)
{
    if (room <= text.room)
        return true;
    if (room > most_text_bytes())
        return false;
    // An empty text's room is sized for what it will hold (a regular file,
    // or the bytes assigned); a grown one's may stay half empty.
    auto bytes = new_room(room + 1, text.size == 0);
    if (!bytes)
        return false;
    if (text.size > 0)
        std::memcpy(bytes.get(), text.bytes.get(), text.size);
    bytes[text.size] = '\0';
    text.bytes = std::move(bytes);
    text.room = room;
    return true;
}

void set_size(FileText &text, size_t size)
{
    if (!text.bytes)
        return; // an empty text of no room stays empty
    text.size = size < text.room ? size : text.room;
    text.bytes[text.size] = '\0';
}

bool assign(FileText &text, std::string_view bytes)
{
    release(text);
    if (!make_room(text, bytes.size()))
        return false;
    if (!bytes.empty())
        std::memcpy(text.bytes.get(), bytes.data(), bytes.size());
    set_size(text, bytes.size());
    return true;
}

void release(FileText &text)
{
    text.bytes.reset();
    text.size = text.room = 0;
}
