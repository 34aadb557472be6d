#include "platform/filecopy/TFileCopy.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tessora::platform {

namespace {

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return FFd; }
    void reset() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }
    // Closes now, reporting the error close gives (a late write error on some file systems).
    int close() {
        const int r = ::close(FFd);
        FFd = -1;
        return r == 0 ? 0 : errno;
    }

private:
    int FFd;
};

int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int copyBytes(int from, int to, std::int64_t total, const TCopyProgress& progress) {
    std::vector<char> buffer(1 << 20);
    std::int64_t done = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (const int err = writeAll(to, buffer.data(), static_cast<std::size_t>(n)))
            return err;
        done += n;
        if (progress)
            progress(done, total);
    }
}

} // namespace

int copyFileReplacing(const QString& source, const QString& target, const TCopyProgress& progress) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    TFd in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;

    QByteArray temp = QFile::encodeName(QFileInfo(target).absolutePath()) + "/.tessora-copy-XXXXXX";
    TFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0)
        return errno;
    int err = copyBytes(in.get(), out.get(), st.st_size, progress);
    if (err == 0)
        err = ::fchmod(out.get(), st.st_mode & 07777) == 0 ? 0 : errno;
    if (err == 0)
        err = ::fsync(out.get()) == 0 ? 0 : errno;
    if (err == 0)
        err = out.close();
    if (err == 0)
        err = ::rename(temp.constData(), to.constData()) == 0 ? 0 : errno;
    if (err != 0) {
        ::unlink(temp.constData());
        return err;
    }
    // The rename itself reaches the disk with the folder's entry.
    TFd folder(::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return 0;
}

} // namespace tessora::platform
