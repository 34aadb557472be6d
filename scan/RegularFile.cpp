#include "scan/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TRegularFile::~TRegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

TRegularFile::TOpen TRegularFile::open(const std::string& path) {
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0)
        return TOpen::NotOpened;
    if (!S_ISREG(named.st_mode)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return TOpen::NotOpened;
    }
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return TOpen::NotOpened;
    if (::fstat(fd, &status_) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return TOpen::StatusFailed;
    }
    if (!S_ISREG(status_.st_mode) || status_.st_ino != named.st_ino || status_.st_dev != named.st_dev) {
        ::close(fd);
        errno = ESTALE; // the name now names another file
        return TOpen::NotOpened;
    }
    fd_ = fd;
    return TOpen::Opened;
}
