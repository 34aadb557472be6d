/*
 * Opens the source read-only, checks that it is a regular file, and streams it in 1 MiB blocks
 * into the descriptor a TSafeFolder write hands out for the target's name, with mode 0600. TFd
 * closes the source on every path. Each failure raises ESafeWrite with the errno and the path.
 */
#include "platform/filecopy/TFileCopy.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tessora::platform {

namespace {

class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return FFd; }

private:
    int FFd;
};

// Puts the errno's text into the message; never returns.
[[noreturn]] void failReading(int error, const std::string& path) {
    throw ESafeWrite(error, "The file " + path + " cannot be read: " + std::strerror(error));
}

void copyBytes(int from, const std::string& source, int to, const std::string& target, std::int64_t total,
               const TCopyProgress& progress) {
    std::vector<char> buffer(1 << 20);
    std::int64_t done = 0;
    for (;;) {
        // A read interrupted by a signal is retried, and 0 means end of file. Progress comes after
        // each block written, with the fstat size as the total.
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failReading(errno, source);
        }
        if (n == 0)
            return;
        writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), target);
        done += n;
        if (progress)
            progress(done, total);
    }
}

} // namespace

void copyFileReplacing(const QString& source, const QString& target, const TCopyProgress& progress) {
    const std::string from = QFile::encodeName(source).toStdString();
    const std::string to = QFile::encodeName(target).toStdString();
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device. Such non-regular files are
    // then refused with EINVAL.
    TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0)
        failReading(errno, from);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        failReading(errno, from);
    if (!S_ISREG(st.st_mode))
        throw ESafeWrite(EINVAL, "The file " + from + " is not a regular file.");
    const auto [folder, name] = splitPath(to);
    TSafeFolder(folder).write(
        name, [&](int fd) { copyBytes(in.get(), from, fd, to, st.st_size, progress); }, 0600);
}

} // namespace tessora::platform
