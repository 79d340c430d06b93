#include "replaced_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string open_replacement(ReplacedFile &file, const std::string &path)
{
    file.path = path;
    // A directory would take the new file and refuse the rename only at the end.
    if (struct stat status{}; stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return std::strerror(EISDIR);
    std::string name = temporary_name(path);
    file.fd = mkstemp(name.data());
    if (file.fd < 0)
        return std::strerror(errno);
    file.temporary = name;
    remove_on_ending_signals(name);
    give_usual_permissions(file.fd);
    return "";
}

std::string commit_replacement(ReplacedFile &file, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(file.fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            std::string reason = std::strerror(wrote < 0 ? errno : EIO);
            abandon(file);
            return reason;
        }
        done += static_cast<size_t>(wrote);
    }
    const int closed = close(file.fd);
    file.fd = -1;
    if (closed != 0 || std::rename(file.temporary.c_str(), file.path.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        abandon(file);
        return reason;
    }
    pending = 0;
    file.temporary.clear();
    return "";
}
