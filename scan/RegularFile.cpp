/*
 * Opens a file for reading only when it is the regular file the caller expects. open first checks
 * the path with lstat and then calls openat. openat opens with links refused and compares the
 * handle's fstat result with the expected device and inode. Only a fully checked handle is kept in
 * fd_, and the destructor closes it.
 */
#include "scan/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int KFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// O_NOATIME is refused (EPERM) for a file the process does not own unless it may override that.
int openreading(int folderfd, const char* name) {
    // Only EPERM leads to a second try without O_NOATIME; any other error is returned as it is.
    int fd = ::openat(folderfd, name, KFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::openat(folderfd, name, KFlags);
    return fd;
}

} // namespace

TRegularFile::~TRegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

TRegularFile::TOpen TRegularFile::open(const std::string& path) {
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0)
        return TOpen::NotOpened;
    if (!S_ISREG(named.st_mode)) {
        // errno tells a folder apart from other non-regular kinds.
        errno = S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return TOpen::NotOpened;
    }
    const TOpen opened = openat(AT_FDCWD, path.c_str(), named.st_dev, named.st_ino);
    if (opened == TOpen::Replaced) {
        errno = ESTALE; // the name now names another file
        return TOpen::NotOpened;
    }
    return opened;
}

TRegularFile::TOpen TRegularFile::openat(int folderfd, const char* name, dev_t dev, ino_t ino) {
    const int fd = openreading(folderfd, name);
    if (fd < 0)
        return errno == ELOOP ? TOpen::Replaced : TOpen::NotOpened; // a link now
    if (::fstat(fd, &status_) != 0) {
        // close may change errno, so the fstat error is saved and put back.
        const int error = errno;
        ::close(fd);
        errno = error;
        return TOpen::StatusFailed;
    }
    // A zero dev or ino skips that comparison.
    if (!S_ISREG(status_.st_mode) || (ino != 0 && status_.st_ino != ino) ||
        (dev != 0 && status_.st_dev != dev)) {
        ::close(fd);
        return TOpen::Replaced;
    }
    fd_ = fd;
    return TOpen::Opened;
}
