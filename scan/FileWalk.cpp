#include "scan/FileWalk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int KFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// A folder being walked: its handle (kept to open its subfolders), its path and the subfolders
// still to enter.
struct TFolder {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

class TWalk {
public:
    TWalk(const TWalkSink& sink, const TStageControl* control) : sink_(sink), control_(control) {}
    ~TWalk() {
        for (TFolder& folder : stack_)
            ::close(folder.fd);
    }
    TWalk(const TWalk&) = delete;
    TWalk& operator=(const TWalk&) = delete;

    bool run(const std::string& root);

private:
    bool enter(int fd, std::string path);
    bool list(TFolder& folder);
    bool emit(std::string path, TEntryKind kind);
    bool onstack(dev_t dev, ino_t ino) const {
        return std::any_of(stack_.begin(), stack_.end(),
                           [&](const TFolder& f) { return f.dev == dev && f.ino == ino; });
    }

    const TWalkSink& sink_;
    const TStageControl* control_;
    dev_t rootdev_ = 0;
    std::vector<TFolder> stack_;
};

bool TWalk::emit(std::string path, TEntryKind kind) {
    if (control_ != nullptr && !control_->pausepoint())
        return false;
    return sink_(TWalkEntry{std::move(path), kind});
}

// Takes ownership of fd. A folder that is not on the drive's file system or is already being
// walked (a bind mount of one of its own parents) is not entered. False only when the walk ends.
bool TWalk::enter(int fd, std::string path) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || (!stack_.empty() && st.st_dev != rootdev_) ||
        onstack(st.st_dev, st.st_ino)) {
        ::close(fd);
        return true;
    }
    if (stack_.empty())
        rootdev_ = st.st_dev;
    TFolder folder;
    folder.fd = fd;
    folder.dev = st.st_dev;
    folder.ino = st.st_ino;
    folder.path = std::move(path);
    stack_.push_back(std::move(folder));
    return list(stack_.back());
}

// Lists one folder: every entry that is not entered goes to the sink at once, in the order read;
// the subfolders to enter are kept for later.
bool TWalk::list(TFolder& folder) {
    const int listfd = ::dup(folder.fd);
    if (listfd < 0)
        return true;
    DIR* dir = ::fdopendir(listfd);
    if (dir == nullptr) {
        ::close(listfd);
        return true;
    }
    bool going = true;
    while (going) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break; // the end, or an error: what was read stays listed
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_DIR || type == DT_UNKNOWN) {
            if (::fstatat(folder.fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (type == DT_UNKNOWN)
                    continue; // vanished before it could be told apart
            } else {
                type = IFTODT(st.st_mode);
                if (type == DT_DIR && st.st_dev != rootdev_) {
                    going = emit(folder.path + entry->d_name, TEntryKind::ForeignFolder);
                    continue;
                }
            }
        }
        switch (type) {
        case DT_DIR:
            folder.subfolders.emplace_back(name);
            break;
        case DT_REG:
            going = emit(folder.path + entry->d_name, TEntryKind::File);
            break;
        case DT_LNK:
            going = emit(folder.path + entry->d_name, TEntryKind::Link);
            break;
        default:
            going = emit(folder.path + entry->d_name, TEntryKind::Special);
            break;
        }
    }
    ::closedir(dir);
    return going;
}

bool TWalk::run(const std::string& root) {
    if (control_ != nullptr && !control_->pausepoint())
        return false;
    const int rootfd = ::open(root.c_str(), KFolderFlags & ~O_NOFOLLOW);
    if (rootfd < 0)
        return true;
    if (!enter(rootfd, root))
        return false;
    while (!stack_.empty()) {
        TFolder& top = stack_.back();
        if (top.next == top.subfolders.size()) {
            ::close(top.fd);
            stack_.pop_back();
            continue;
        }
        const std::string& name = top.subfolders[top.next++];
        const int fd = ::openat(top.fd, name.c_str(), KFolderFlags);
        if (fd < 0)
            continue; // cannot be read: passed over silently
        if (!enter(fd, top.path + name + "/"))
            return false;
    }
    return true;
}

} // namespace

std::string normalizedrive(std::string_view drive) {
    while (drive.size() > 1 && drive.back() == '/')
        drive.remove_suffix(1);
    std::string out(drive);
    if (out != "/")
        out += '/';
    return out;
}

bool walkdrive(std::string_view drive, const TWalkSink& sink, const TStageControl* control) {
    TWalk walk(sink, control);
    return walk.run(std::string(drive));
}
