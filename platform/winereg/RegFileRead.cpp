/*
 * Reads a registry file into memory after three checks: lstat on the name, an open that follows no
 * link, then fstat on the descriptor, whose device and inode must match the lstat result. Only
 * then is the size compared with the limit and the file read in chunks into one growing buffer,
 * asking the stop callback before each chunk. Every failure returns an empty buffer with a reason
 * built by the helpers here.
 */
#include "platform/winereg/RegFileRead.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How much one read asks for: small enough that a stop is seen quickly, large enough that a
// file of hundreds of megabytes takes few calls.
constexpr qint64 kChunk = qint64(4) << 20;

// The symbolic-link case can come only from the lstat result, because an open with O_NOFOLLOW
// fails on a link rather than returning it.
QString kindof(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

TRegFileBytes refused(const QString& reason) {
    return {TRegFileState::refused, {}, reason};
}

TRegFileBytes refusedkind(mode_t mode) {
    return refused(QStringLiteral("is %1, not a regular file").arg(kindof(mode)));
}

TRegFileBytes systemerror(const char* what, int error) {
    return refused(
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error))));
}

TRegFileBytes toolarge(qint64 limit) {
    return refused(QStringLiteral("is larger than the limit of %1 bytes").arg(limit));
}

// Owns one open descriptor.
class TFd {
public:
    // Closes the descriptor on every return path; a negative value from a failed open is left
    // alone.
    explicit TFd(int fd) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

TRegFileBytes readregistryfile(const QString& path, const TRegReadLimits& limits) {
    const QByteArray name = QFile::encodeName(path);
    struct stat named {};
    if (::lstat(name.constData(), &named) != 0) {
        if (errno == ENOENT)
            return {TRegFileState::missing, {}, QStringLiteral("is missing")};
        return systemerror("cannot be looked at", errno);
    }
    if (!S_ISREG(named.st_mode))
        return refusedkind(named.st_mode);
    const TFd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return systemerror("cannot be opened", errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return systemerror("cannot be looked at", errno);
    if (!S_ISREG(opened.st_mode))
        return refusedkind(opened.st_mode);
    // Equal device and inode show the descriptor is the file lstat saw; a difference means the
    // name was swapped between the two calls.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return refused(QStringLiteral("was replaced while it was opened"));
    // Far above any file, and low enough that limit + 1 cannot overflow.
    const qint64 limit = std::min(limits.maxsize, qint64(1) << 62);
    // A file of exactly the limit passes; only a larger one is refused here.
    if (opened.st_size > limit)
        return toolarge(limits.maxsize);

    TRegFileBytes result{TRegFileState::read, {}, {}};
    // Size plus one chunk covers the last resize: a 10 MiB file grows the buffer to 4, 8 and 12
    // MiB, shrinks to 10, then grows to 14 MiB for the read that returns 0, so no step
    // reallocates.
    result.bytes.reserve(static_cast<qsizetype>(std::min<qint64>(opened.st_size + kChunk, limit + 1)));
    for (;;) {
        if (limits.stopped && limits.stopped())
            return {TRegFileState::stopped, {}, QStringLiteral("reading was stopped")};
        // One byte past the limit is asked for, so a file that grew past it is seen.
        const qint64 room = limit + 1 - result.bytes.size();
        const qint64 want = std::min(kChunk, room);
        const qsizetype at = result.bytes.size();
        // The buffer grows before the read so read writes into its tail, then is cut back to the
        // bytes that arrived.
        result.bytes.resize(at + static_cast<qsizetype>(want));
        const ssize_t got = ::read(fd.get(), result.bytes.data() + at, static_cast<size_t>(want));
        if (got < 0) {
            if (errno == EINTR) {
                result.bytes.resize(at);
                continue;
            }
            return systemerror("cannot be read", errno);
        }
        result.bytes.resize(at + static_cast<qsizetype>(got));
        // Reached only when the file grew after fstat and the extra byte asked for arrived.
        if (result.bytes.size() > limit)
            return toolarge(limits.maxsize);
        // A zero-byte read is end of file; the result keeps the read state set above.
        if (got == 0)
            return result;
    }
}
