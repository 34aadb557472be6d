// Opening a file for reading only when it is a regular file (private to this library).
//
// By path: the path is looked at without following a link first, so that nothing but a regular
// file is ever opened: opening a FIFO waits for a writer, and opening a device can act on the
// device (a tape rewinds). The open itself refuses links (O_NOFOLLOW), never waits (O_NONBLOCK),
// and the handle is checked again (fstat) in case the name was replaced in between.
//
// Relative to a folder's descriptor (what the walk listed): the name is opened in that folder with
// the same flags, and the handle must be the regular file the walk saw there (device and inode),
// so a path's length does not matter and a name that has come to name another file is never read.
// The walk has already told a regular file from everything else, and O_NONBLOCK keeps a FIFO put
// in its place from holding the open.
//
// O_NOATIME keeps the walk from touching every file's access time where the process may ask for it.
#pragma once

#include <string>
#include <sys/stat.h>

class TRegularFile {
public:
    TRegularFile() = default;
    TRegularFile(const TRegularFile&) = delete;
    TRegularFile& operator=(const TRegularFile&) = delete;
    ~TRegularFile();

    enum class TOpen {
        Opened,
        NotOpened,    // no regular file, or it cannot be opened; errno tells why
        StatusFailed, // opened, but its status could not be read (errno); the handle is closed
        Replaced,     // (openat) the name names another file than the one the walk saw
    };
    TOpen open(const std::string& path);
    // dev and ino: what the walk saw; both 0 when it could not look (then any regular file will do).
    TOpen openat(int folderfd, const char* name, dev_t dev, ino_t ino);

    int fd() const { return fd_; }
    // The handle's status, taken when it was opened.
    const struct stat& status() const { return status_; }

private:
    int fd_ = -1;
    struct stat status_ {};
};
