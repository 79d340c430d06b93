#include "replaced_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The new file's name while it is open, for a signal that ends the process
// (a closed pipe, an interrupt) to remove it first; read only when pending.
std::string pending_name;
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_and_end(int signal)
{
    if (pending)
        unlink(pending_name.c_str());
    raise(signal); // the handler was reset to the default, which ends the process
}

// Removes the new file on the signals that end a process quietly, unless the
// caller has chosen another action for them (nohup ignores SIGHUP).
void remove_on_ending_signals(const std::string &temporary)
{
    pending_name = temporary;
    pending = 1;
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {
        }, old{};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue;
        action.sa_handler = remove_pending_and_end;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void abandon(ReplacedFile &file)
{
    pending = 0;
    if (file.fd >= 0)
        close(file.fd);
    if (!file.temporary.empty())
        unlink(file.temporary.c_str());
    file.fd = -1;
    file.through = false;
    file.temporary.clear();
}

// mkstemp creates the file for its owner alone; the final file gets the
// permissions a newly created one would.
void give_usual_permissions(int fd)
{
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// The new file's name: path's with a random ending, its last part cut short
// enough that the ending fits in the longest name a directory holds.
std::string temporary_name(const std::string &path)
{
    constexpr size_t ending = 7;                    // ".XXXXXX"
    const size_t part = path.find_last_of('/') + 1; // 0 when path has no '/'
    return path.substr(0, part + std::min(path.size() - part, size_t{NAME_MAX} - ending)) +
           ".XXXXXX";
}

} // namespace

ReplacedFile::~ReplacedFile()
{
    abandon(*this);
}

namespace {

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Standard output or error when path leads to the file it writes, so that
// text written through it follows theirs rather than overwriting it from a
// fresh offset (and needs no permission to open it again); else -1.
int standard_stream_at(const std::string &path)
{
    struct stat status {
    }, standard{};
    if (stat(path.c_str(), &status) != 0)
        return -1;
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO})
        if (fstat(stream, &standard) == 0 && same_file(status, standard))
            return stream;
    return -1;
}

// Writes through the open descriptor fd.
std::string write_through(ReplacedFile &file, int fd)
{
    if (fd < 0)
        return std::strerror(errno);
    file.fd = fd;
    file.through = true;
    return "";
}

// Creates the new file beside path, which is a regular file of the given
// status or none.
std::string open_beside(ReplacedFile &file, const std::string &path, const struct stat *existing)
{
    file.path = path;
    if (existing) {
        // Replaced only when the user could write it: opening it tells, for
        // root too, without changing it.
        const int probe = open(path.c_str(), O_WRONLY | O_NOCTTY);
        if (probe < 0)
            return std::strerror(errno);
        close(probe);
        file.kept_mode = true;
        file.mode = existing->st_mode & 0777;
    }
    std::string name = temporary_name(path);
    file.fd = mkstemp(name.data());
    if (file.fd < 0)
        return std::strerror(errno);
    file.temporary = name;
    remove_on_ending_signals(name);
    if (file.kept_mode)
        fchmod(file.fd, file.mode);
    else
        give_usual_permissions(file.fd);
    return "";
}

// A symbolic link: a regular file it leads to is replaced, the link kept;
// anything else, or a target yet to be made, is written through the link.
std::string open_link(ReplacedFile &file, const std::string &path)
{
    file.path = path;
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY);
    const bool created = fd < 0 && errno == ENOENT;
    if (created) // a link to nothing yet: its target is made, empty until the end
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CREAT, 0666);
    if (fd < 0)
        return std::strerror(errno);
    struct stat target {};
    if (created || fstat(fd, &target) != 0 || !S_ISREG(target.st_mode))
        return write_through(file, fd);
    close(fd);
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::strerror(errno);
    const std::string real(resolved);
    std::free(resolved);
    return open_beside(file, real, &target);
}

} // namespace

std::string open_replacement(ReplacedFile &file, const std::string &path)
{
    file.path = path;
    if (const int stream = standard_stream_at(path); stream >= 0)
        return write_through(file, dup(stream));
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? open_beside(file, path, nullptr) : std::strerror(errno);
    if (S_ISLNK(status.st_mode))
        return open_link(file, path);
    // A directory would take the new file and refuse the rename only at the end.
    if (S_ISDIR(status.st_mode))
        return std::strerror(EISDIR);
    if (S_ISREG(status.st_mode))
        return open_beside(file, path, &status);
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY);
    return fd < 0 ? std::strerror(errno) : write_through(file, fd);
}

namespace {

// Writes all of text to fd; the system's reason when it cannot.
std::string write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return std::strerror(wrote < 0 ? errno : EIO);
        done += static_cast<size_t>(wrote);
    }
    return "";
}

} // namespace

std::string commit_replacement(ReplacedFile &file, const std::string &text)
{
    if (std::string reason = write_all(file.fd, text); !reason.empty()) {
        abandon(file);
        return reason;
    }
    const int closed = close(file.fd);
    file.fd = -1;
    if (file.through) {
        file.through = false;
        return closed == 0 ? "" : std::strerror(errno);
    }
    if (closed != 0 || std::rename(file.temporary.c_str(), file.path.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        abandon(file);
        return reason;
    }
    pending = 0;
    file.temporary.clear();
    return "";
}
