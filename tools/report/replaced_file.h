// A file written whole or not at all: its text goes to a new file beside it,
// which replaces it only once every byte is written, so a failure leaves the
// old file (or none) in place, never a half-written one. A signal that ends
// the process meanwhile (SIGPIPE, SIGINT, SIGTERM, SIGHUP) removes the new
// file first; one such file is open at a time.
#pragma once

#include <string>

struct ReplacedFile {
    std::string path, temporary; // temporary is empty once committed or abandoned
    int fd = -1;

    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile &) = delete;
    ReplacedFile &operator=(const ReplacedFile &) = delete;
    ~ReplacedFile(); // abandons the file unless it was committed
};

// Creates the new file beside path; returns the system's reason when it cannot.
std::string open_replacement(ReplacedFile &file, const std::string &path);

// Writes text and puts the file in place of path; the system's reason on failure,
// after which nothing of it is left.
std::string commit_replacement(ReplacedFile &file, const std::string &text);
