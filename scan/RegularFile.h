// Opening a file for reading only when it is a regular file (private to this library).
//
// The path is looked at without following a link first, so that nothing but a regular file is
// ever opened: opening a FIFO waits for a writer, and opening a device can act on the device (a
// tape rewinds). The open itself refuses links (O_NOFOLLOW), never waits (O_NONBLOCK), and the
// handle is checked again (fstat) in case the name was replaced in between. O_NOATIME keeps the
// walk from touching every file's access time where the process may ask for it.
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
    };
    TOpen open(const std::string& path);

    int fd() const { return fd_; }
    // The handle's status, taken when it was opened.
    const struct stat& status() const { return status_; }

private:
    int fd_ = -1;
    struct stat status_ {};
};
