#include "replaced_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void abandon(ReplacedFile &file)
{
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
    std::string name = path + ".XXXXXX";
    file.fd = mkstemp(name.data());
    if (file.fd < 0)
        return std::strerror(errno);
    file.temporary = name;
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
    file.temporary.clear();
    return "";
}
