#include "file_text.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t huge_page = size_t{1} << 21;

// Below this a text takes plain memory: a mapping of its own saves nothing.
constexpr size_t mapped_from = 2 * huge_page;

// bytes in a mapping of their own that starts on a huge page, in huge pages
// where the system gives them: one fault for 2 MiB instead of 512, which for
// a file of millions of stations is most of the faults of its read. Null
// when the system gives no such mapping. *mapped is set to its length.
char *mapped_room(size_t bytes, size_t &mapped)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (bytes > SIZE_MAX - 2 * huge_page)
        return nullptr;
    const size_t length = (bytes + page - 1) / page * page;
    void *const wide = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED)
        return nullptr;
    // The pages before the first huge page boundary and after the room go back.
    auto *const start = static_cast<char *>(wide);
    const size_t into = reinterpret_cast<uintptr_t>(start) % huge_page;
    const size_t head = into ? huge_page - into : 0;
    if (head > 0)
        (void)munmap(start, head);
    (void)munmap(start + head + length, huge_page - head);
#ifdef MADV_HUGEPAGE
    (void)madvise(start + head, length, MADV_HUGEPAGE); // a refusal leaves small pages
#endif
    mapped = length;
    return start + head;
}

// Room for bytes, unset; null when memory runs out.
std::unique_ptr<char[], TextRoom> new_room(size_t bytes)
{
    if (bytes >= mapped_from) {
        size_t mapped = 0;
        if (char *room = mapped_room(bytes, mapped))
            return {room, TextRoom{mapped}};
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
    auto bytes = new_room(room + 1);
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
