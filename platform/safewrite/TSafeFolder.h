// Writing files so that no planted link can send the bytes elsewhere: every file is created
// inside a folder held open by its descriptor, under a fresh temporary name, and renamed over its
// target only once it is complete and on the disk.
//
// The steps of one write, all relative to the folder's descriptor:
//   1. the folder was opened with O_DIRECTORY | O_NOFOLLOW and is owned by the effective user;
//   2. the target, when it exists, must be a regular file (a link or anything else is refused);
//   3. a temporary name ".NAME.XXXXXX" is created with O_CREAT | O_EXCL | O_NOFOLLOW and the
//      file's mode (0600 unless told otherwise), the bytes are written and fsync'ed;
//   4. renameat puts it in the target's place and the folder is fsync'ed.
// A refusal or a failure at any step throws ESafeWrite, removes the temporary file and leaves the
// target exactly as it was. A link that replaces the target between steps 2 and 4 is itself
// replaced by the rename; its target is never opened.
//
// Only the last component of the folder's path is checked: a link higher up is followed as any
// path lookup follows it.
//
// Example:
//   TSafeFolder home("/var/lib/tessora");
//   TSafeFolder report = home.subfolder("report"); // created 0700 when missing
//   report.write("index.html", page);              // 0600
#pragma once

#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tessora::platform {

// A write that was refused or failed. what() names the file or folder and says why; error() is
// the errno behind it (ELOOP for a link, EPERM for a folder of another user).
class ESafeWrite : public std::runtime_error {
public:
    ESafeWrite(int error, const std::string& message) : std::runtime_error(message), FError(error) {}
    int error() const { return FError; }

private:
    int FError;
};

class TSafeFolder {
public:
    // Writes the file's bytes into the descriptor it is given; throws on a failure.
    using TFiller = std::function<void(int fd)>;

    // Opens the folder at path (relative paths to the working folder; trailing slashes ignored).
    // Refused: a link, no folder, a folder not owned by the effective user.
    explicit TSafeFolder(const std::string& path);
    ~TSafeFolder();
    TSafeFolder(TSafeFolder&& other) noexcept;
    TSafeFolder& operator=(TSafeFolder&&) = delete;
    TSafeFolder(const TSafeFolder&) = delete;
    TSafeFolder& operator=(const TSafeFolder&) = delete;

    // The folder name inside this one, created with mode when missing, opened with the same
    // checks and given mode when it exists (it is this user's own folder).
    TSafeFolder subfolder(const std::string& name, mode_t mode = 0700) const;

    // Replaces the file name with bytes.
    void write(const std::string& name, std::string_view bytes, mode_t mode = 0600) const;
    // Replaces the file name with what fill writes.
    void write(const std::string& name, const TFiller& fill, mode_t mode = 0600) const;

    const std::string& path() const { return FPath; }

private:
    TSafeFolder(int fd, std::string path);
    std::string pathOf(const std::string& name) const;

    int FFd;
    std::string FPath;
};

// Splits a file's path into its folder and its name ("a/b/c" gives "a/b" and "c"; "c" gives "."
// and "c"). A path that ends with "/" has no name: ESafeWrite (EISDIR).
std::pair<std::string, std::string> splitPath(const std::string& path);

// Writes bytes to a descriptor whole; throws ESafeWrite naming path on a failure.
void writeAll(int fd, std::string_view bytes, const std::string& path);

} // namespace tessora::platform
