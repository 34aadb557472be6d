/*
 * Writes files through a folder descriptor, so every lookup after the open is relative to a
 * directory checked once: not a link, a real folder, and owned by the effective user. TSafeFolder
 * owns that descriptor. subfolder opens a child with the same checks and returns a new owner for
 * it. write creates a temporary sibling with O_EXCL, lets a filler write into it, syncs it,
 * renames it over the name and then syncs the folder. Every refusal or failure throws ESafeWrite
 * with an errno and a message naming the path, and TCloser and the catch block close or remove
 * what was made before the throw.
 */
#include "platform/safewrite/TSafeFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tessora::platform {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

[[noreturn]] void fail(int error, const std::string& message) {
    throw ESafeWrite(error, message);
}

[[noreturn]] void failWriting(int error, const std::string& path) {
    fail(error, "The file " + path + " cannot be written: " + reason(error));
}

// A file's name inside its folder: one component, never "." or "..".
void checkName(const std::string& name, const std::string& folder) {
    // Refuses any name that would lead openat or renameat out of this folder, such as "sub/x" or
    // "..", and refuses the empty name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        fail(EINVAL, "\"" + name + "\" is no file name inside " + folder + ".");
}

// What a folder must be to be written into: a folder of the effective user.
void checkFolder(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(errno, "The folder " + path + " cannot be examined: " + reason(errno));
    if (!S_ISDIR(st.st_mode))
        fail(ENOTDIR, "The path " + path + " is not a folder; nothing was written into it.");
    // Ownership is compared with the effective uid, so a process running as root accepts only
    // folders that root owns.
    if (st.st_uid != ::geteuid()) {
        fail(EPERM, "The folder " + path + " belongs to user " + std::to_string(st.st_uid) +
                        ", not to this process's user " + std::to_string(::geteuid()) +
                        "; nothing was written into it.");
    }
}

// Why opening a folder without following a link failed: the link itself, or errno's reason.
[[noreturn]] void failOpeningFolder(int error, int parent, const std::string& name, const std::string& path) {
    struct stat st {};
    // Either errno can come from a link, so the entry is examined without following it; a link is
    // then reported as ELOOP.
    if ((error == ELOOP || error == ENOTDIR) &&
        ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        fail(ELOOP, "The folder " + path + " is a symbolic link; nothing was written into it.");
    if (error == ENOTDIR)
        fail(ENOTDIR, "The path " + path + " is not a folder; nothing was written into it.");
    fail(error, "The folder " + path + " cannot be opened: " + reason(error));
}

int openFolder(int parent, const std::string& name, const std::string& path) {
    // O_NOFOLLOW refuses a link only in the last component, and O_CLOEXEC keeps the descriptor out
    // of any program this process executes.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failOpeningFolder(errno, parent, name, path);
    return fd;
}

std::string withoutTrailingSlashes(std::string path) {
    // The size check keeps "/" itself, so "/" stays the root while "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string randomSuffix() {
    // Eight characters drawn from 36 letters and digits; sizeof counts the terminating null, hence
    // the minus one.
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = kDigits[random() % (sizeof kDigits - 1)];
    return suffix;
}

// Closes a descriptor at the end of a scope.
struct TCloser {
    int fd;
    ~TCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// rfind finds the last slash, so "a/b/c" splits into "a/b" and "c"; a slash at position 0 gives
// "/" as the folder instead of an empty string.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    if (slash + 1 == path.size())
        fail(EISDIR, "The path " + path + " names a folder, not a file.");
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop drops what was written and writes the
        // rest, and it retries after EINTR.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failWriting(errno, path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

TSafeFolder::TSafeFolder(const std::string& path) : FFd(-1), FPath(withoutTrailingSlashes(path)) {
    if (FPath.empty())
        fail(ENOENT, "No folder was named to write into.");
    // AT_FDCWD resolves a relative path from the working folder at this moment; later writes no
    // longer depend on it.
    FFd = openFolder(AT_FDCWD, FPath, FPath);
    // The guard closes the descriptor if checkFolder throws; setting it to -1 after the checks
    // leaves the descriptor with FFd.
    TCloser guard{FFd};
    checkFolder(FFd, FPath);
    guard.fd = -1;
}

// Takes ownership of a descriptor that was already checked; it is private, so only subfolder
// creates one this way.
TSafeFolder::TSafeFolder(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}

TSafeFolder::TSafeFolder(TSafeFolder&& other) noexcept : FFd(other.FFd), FPath(std::move(other.FPath)) {
    // The moved-from object gets -1, so its destructor does not close the descriptor this one now
    // owns.
    other.FFd = -1;
}

TSafeFolder::~TSafeFolder() {
    if (FFd >= 0)
        ::close(FFd);
}

std::string TSafeFolder::pathOf(const std::string& name) const {
    // Builds the path used in messages and as a subfolder's path; under "/" the name "x" gives
    // "/x", not "//x".
    return FPath == "/" ? "/" + name : FPath + "/" + name;
}

TSafeFolder TSafeFolder::subfolder(const std::string& name, mode_t mode) const {
    checkName(name, FPath);
    const std::string path = pathOf(name);
    // EEXIST is accepted so an existing folder is reused, and openFolder then refuses it if it is
    // a link or not a folder.
    if (::mkdirat(FFd, name.c_str(), mode) != 0 && errno != EEXIST)
        fail(errno, "The folder " + path + " cannot be created: " + reason(errno));
    const int fd = openFolder(FFd, name, path);
    TCloser guard{fd};
    checkFolder(fd, path);
    // fchmod sets mode whatever umask mkdirat applied, and it also tightens a folder that already
    // existed, for example from 0755 to 0700.
    if (::fchmod(fd, mode) != 0)
        fail(errno, "The folder " + path + " cannot be given its mode: " + reason(errno));
    guard.fd = -1;
    return TSafeFolder(fd, path);
}

void TSafeFolder::write(const std::string& name, std::string_view bytes, mode_t mode) const {
    const std::string path = pathOf(name);
    write(
        name, [&](int fd) { writeAll(fd, bytes, path); }, mode);
}

void TSafeFolder::write(const std::string& name, const TFiller& fill, mode_t mode) const {
    checkName(name, FPath);
    const std::string path = pathOf(name);
    struct stat st {};
    // The target is examined without following links; ENOENT means there is no target yet, which
    // is allowed.
    if (::fstatat(FFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            fail(ELOOP, "The file " + path + " is a symbolic link; it was left as it is.");
        if (!S_ISREG(st.st_mode))
            fail(EEXIST, "The path " + path + " is not a regular file; it was left as it is.");
    } else if (errno != ENOENT) {
        fail(errno, "The file " + path + " cannot be examined: " + reason(errno));
    }

    std::string temp;
    int fd = -1;
    // Retries only on EEXIST, a clash with another temporary name, for at most 101 attempts; any
    // other error fails at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = "." + name + "." + randomSuffix();
        fd = ::openat(FFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            failWriting(errno, path);
    }
    TCloser closer{fd};
    try {
        // The umask may have taken bits away; the mode asked for is the mode the file gets.
        if (::fchmod(fd, mode) != 0)
            failWriting(errno, path);
        fill(fd);
        if (::fsync(fd) != 0)
            failWriting(errno, path);
        // Cleared before close so the closer does not close fd a second time, whether close
        // succeeds or fails below.
        closer.fd = -1;
        if (::close(fd) != 0)
            failWriting(errno, path);
        // rename replaces the target entry in one step, so a reader sees either the old file or
        // the whole new one.
        if (::renameat(FFd, temp.c_str(), FFd, name.c_str()) != 0)
            failWriting(errno, path);
    } catch (...) {
        ::unlinkat(FFd, temp.c_str(), 0);
        // The exception from fchmod, the filler, fsync, close or rename goes on unchanged after
        // the temporary name has been removed.
        throw;
    }
    // The rename reaches the disk with the folder's entries; the file itself already has.
    ::fsync(FFd);
}

} // namespace tessora::platform
