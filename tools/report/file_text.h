// A file's bytes held for the CSV reader, which rewrites them in place. Unlike
// a std::string, growing it zeroes nothing: a read's own copies are the first
// touch of its pages, which at millions of stations saves a pass as long as
// the read over the whole file, on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// Gives a text's room back: a mapping of its own (of `mapped` bytes) to the
// system, else to operator delete[].
struct TextRoom {
    size_t mapped = 0;
    void operator()(char *bytes) const;
};

struct FileText {
    std::unique_ptr<char[], TextRoom> bytes; // room + 1 bytes; bytes[size] is a NUL
    size_t size = 0, room = 0;

    char *data() { return bytes ? bytes.get() : &no_bytes; }
    const char *data() const { return bytes ? bytes.get() : &no_bytes; }
    std::string_view view() const { return {data(), size}; }

  private:
    static inline char no_bytes = '\0'; // the NUL of an empty text, never written
};

// The most bytes a text may hold.
size_t most_text_bytes();

// Gives text room for `room` bytes, keeping its own; false when memory runs out.
// A large room lies in huge pages where the system gives them, from a 2 MiB
// boundary on.
bool make_room(FileText &text, size_t room);

// Sets the size to `size`, at most the room; the bytes up to it are the caller's to fill.
void set_size(FileText &text, size_t size);

// text holds a copy of bytes alone; false when memory runs out.
bool assign(FileText &text, std::string_view bytes);

// Gives text's memory back.
void release(FileText &text);
