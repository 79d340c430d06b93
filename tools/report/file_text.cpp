#include "file_text.h"

#include <cstdint>
#include <cstring>
#include <new>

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
    try {
        // Not zeroed: the bytes up to the size are copied, the rest are read into.
        auto bytes = std::make_unique_for_overwrite<char[]>(room + 1);
        if (text.size > 0)
            std::memcpy(bytes.get(), text.bytes.get(), text.size);
        bytes[text.size] = '\0';
        text.bytes = std::move(bytes);
        text.room = room;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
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
