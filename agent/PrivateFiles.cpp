/*
 * Decides from type, owner and, for the folder, mode whether a folder, FIFO or log file is the
 * effective user's own. The folder is checked by path; the FIFO and the log are checked through
 * their open descriptor, so the answer concerns the very file in use.
 */
#include "agent/PrivateFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

std::string fifoDirectory()
{
    return "/tmp/corvan-remote-session-agent-" + std::to_string(::geteuid());
}

void checkPrivateDirectory(const std::string& dir, bool create)
{
    // EEXIST is no error here, because the checks below judge an existing folder as well.
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("checkPrivateDirectory: mkdir:" + dir + ": " + std::strerror(errno));
    }
    struct stat info;
    // lstat reports a symbolic link as itself, so a link fails the S_ISDIR test below. Mode 0750
    // fails too, since 0750 & 077 leaves 050.
    if (::lstat(dir.c_str(), &info) != 0) {
        if (!create && errno == ENOENT)
            return;
        throw std::runtime_error("checkPrivateDirectory: stat:" + dir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        throw std::runtime_error("checkPrivateDirectory: " + dir +
                                 " is not a folder of this user closed to others (mode 0700)");
    }
}

bool isOwnFifo(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == ::geteuid();
}

int openLogForAppend(const std::string& path)
{
    // O_NONBLOCK only keeps a FIFO planted at the path from stalling the
    // open; it changes nothing for the regular file that is accepted.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          0600);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}
