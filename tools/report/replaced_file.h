// A file written whole or not at all: its text goes to a new file beside it,
// which replaces it only once every byte is written, so a failure leaves the
// old file (or none) in place, never a half-written one. A signal that ends
// the process meanwhile (SIGPIPE, SIGINT, SIGTERM, SIGHUP) removes the new
// file first; one such file is open at a time.
//
// Only a regular file, or none, is replaced, and only when the user could
// open it for writing; the new file keeps its permission bits. A symbolic
// link to a regular file has its target replaced and stays a link. Anything
// else a path names -- a device, a FIFO, a socket, what a link such as
// /dev/stdout leads to, or the file standard output writes -- is written
// through, never replaced: /dev/null discards the text, a FIFO's reader gets
// it, standard output gets it after what was written there before.
#pragma once

#include <string>
#include <sys/types.h>

struct ReplacedFile {
    std::string path, temporary; // temporary is empty once committed or abandoned
    int fd = -1;
    bool through = false; // the text is written to fd itself, which nothing replaces
    bool kept_mode = false;
    mode_t mode = 0; // the replaced file's permission bits, when kept_mode

    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile &) = delete;
    ReplacedFile &operator=(const ReplacedFile &) = delete;
    ~ReplacedFile(); // abandons the file unless it was committed
};

// Opens what path names for writing: a new file beside it, or path itself
// when it is written through; returns the system's reason when it cannot.
std::string open_replacement(ReplacedFile &file, const std::string &path);

// Writes text and puts the file in place of path (or writes it through); the
// system's reason on failure, after which nothing of a new file is left.
std::string commit_replacement(ReplacedFile &file, const std::string &text);
