/*
 * Walks one drive depth first and hands each entry to a sink without following links, opening
 * every folder relative to its parent's descriptor. TWalk keeps a stack of folders being walked.
 * enter opens a folder through TFolderChain, and list reads it once: it emits every entry it does
 * not enter at once and queues the subfolders on the drive's device. run then enters each queued
 * subfolder until the stack is empty. TFolderChain keeps one level per depth, reopens levels it
 * gave up from the deepest ancestor still held, and checks each opened folder's device and inode
 * against what its listing showed. Every emit first passes the optional control's pause point, so
 * a stop ends the walk before the next entry.
 */
#include "scan/FileWalk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

// O_DIRECTORY and O_NOFOLLOW make a name that has since become a file or a link fail with ENOTDIR
// or ELOOP, which openlevel turns into KReplacedError; O_CLOEXEC keeps the descriptors out of
// child processes.
constexpr int KFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// EMFILE is the process's limit and ENFILE the system's; on either, callers give up a held
// descriptor through shed() and retry.
bool outofdescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// A folder being walked: what the walk saw of it, its path and the subfolders still to enter.
struct TFolder {
    std::shared_ptr<const TWalkFolder> seen;
    std::string path;
    std::vector<std::shared_ptr<const TWalkFolder>> subfolders;
    // Index of the next subfolder run will enter; run pops the folder once it equals
    // subfolders.size().
    std::size_t next = 0;
};

class TWalk {
public:
    TWalk(const TWalkSink& sink, const TStageControl* control)
        : sink_(sink), control_(control), chain_(TFolderChain::KWalkHeld) {}

    bool run(const std::string& root);

private:
    bool enter(std::shared_ptr<const TWalkFolder> folder, std::string path);
    bool list(int fd, TFolder& folder);
    bool emit(TWalkEntry&& entry);
    bool emitunreadable(std::string path, int error);
    bool onstack(const TWalkFolder& folder) const;

    const TWalkSink& sink_;
    const TStageControl* control_;
    TFolderChain chain_;
    // Device of the drive; a subfolder on any other device is listed as ForeignFolder and not
    // entered.
    dev_t rootdev_ = 0;
    // enter pushes before list takes stack_.back(), and list pushes nothing, so its reference
    // stays valid; run takes back() again on each turn because a push may move the elements.
    std::vector<TFolder> stack_;
};

bool TWalk::emit(TWalkEntry&& entry) {
    if (control_ != nullptr && !control_->pausepoint())
        return false;
    return sink_(std::move(entry));
}

bool TWalk::emitunreadable(std::string path, int error) {
    // Drops a folder's trailing slash so the entry reads like a listed name: "/srv/data/sub/"
    // becomes "/srv/data/sub", while "/" stays "/" because of the size check.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    TWalkEntry entry;
    entry.path = std::move(path);
    entry.kind = TEntryKind::Unreadable;
    entry.error = error;
    return emit(std::move(entry));
}

// A folder already being walked (a bind mount of one of its own parents) is not entered again.
bool TWalk::onstack(const TWalkFolder& folder) const {
    // Compares the folder's device and inode with each ancestor from its parent up to the drive,
    // but not with itself.
    for (const TWalkFolder* f = folder.parent.get(); f != nullptr; f = f->parent.get()) {
        if (f->dev == folder.dev && f->ino == folder.ino)
            return true;
    }
    return false;
}

// False only when the walk ends.
bool TWalk::enter(std::shared_ptr<const TWalkFolder> folder, std::string path) {
    int error = 0;
    // The descriptor stays owned by the chain; neither enter nor list closes it.
    const int fd = chain_.open(folder, error);
    if (fd < 0)
        return emitunreadable(std::move(path), error);
    // Only a folder that opened is pushed, so run never pops one that failed, and an Unreadable
    // entry stands in its place.
    stack_.push_back(TFolder{std::move(folder), std::move(path), {}, 0});
    return list(fd, stack_.back());
}

// Lists one folder: every entry that is not entered goes to the sink at once, in the order read;
// the subfolders to enter are kept for later.
bool TWalk::list(int fd, TFolder& folder) {
    int listfd;
    // fdopendir takes ownership of the descriptor it is given and closedir closes it, while
    // fstatat below still needs the chain's fd, so the stream gets a duplicate; running out of
    // descriptors sheds one held level and retries until none is left to shed.
    while ((listfd = ::dup(fd)) < 0 && outofdescriptors(errno) && chain_.shed()) {
    }
    DIR* dir = listfd < 0 ? nullptr : ::fdopendir(listfd);
    if (dir == nullptr) {
        const int error = errno;
        if (listfd >= 0)
            ::close(listfd);
        return emitunreadable(folder.path, error);
    }
    bool going = true;
    // Sets going to false when the sink or a stop ends the walk; the read loop checks going before
    // the next entry.
    const auto emitentry = [&](TEntryKind kind, const char* name, const struct stat* st) {
        TWalkEntry entry;
        entry.path = folder.path + name;
        entry.kind = kind;
        entry.folder = folder.seen;
        if (st != nullptr) {
            entry.dev = st->st_dev;
            entry.ino = st->st_ino;
        }
        going = emit(std::move(entry));
    };
    int readerror = 0;
    // Whether the listing's inode numbers are the files' own: told by the first regular file of
    // the folder (a few file systems number their listings otherwise).
    bool probed = false;
    bool dinoheld = false;
    while (going) {
        // readdir returns null both at the end and on error; clearing errno first tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            readerror = errno; // 0 at the end
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat st;
        const struct stat* seen = nullptr;
        if (type == DT_REG && dinoheld) {
            // The listing's inode is the file's: no need to look at it (the hot path).
            st.st_dev = 0;
            st.st_ino = entry->d_ino;
            seen = &st;
        } else if (type == DT_DIR || type == DT_REG || type == DT_UNKNOWN) {
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                seen = &st;
                // The type from the stat replaces the listed one, so DT_UNKNOWN resolves to a real
                // type.
                type = IFTODT(st.st_mode);
                if (type == DT_REG && !probed) {
                    probed = true;
                    dinoheld = st.st_ino == entry->d_ino;
                }
            } else if (errno == ENOENT) {
                continue; // gone since it was listed
            } else if (type != DT_REG) {
                going = emitunreadable(folder.path + entry->d_name, errno);
                continue;
            }
        }
        switch (type) {
        case DT_DIR:
            // A DT_DIR here always comes from a successful fstatat, so st is filled.
            if (st.st_dev != rootdev_) {
                emitentry(TEntryKind::ForeignFolder, entry->d_name, seen);
                break;
            }
            // Subfolders are only recorded here, not opened, so a listing holds a single directory
            // stream at a time; each keeps its parent alive through the shared pointer.
            folder.subfolders.push_back(std::make_shared<const TWalkFolder>(
                TWalkFolder{folder.seen, std::string(name), st.st_dev, st.st_ino, folder.seen->depth + 1}));
            break;
        case DT_REG:
            emitentry(TEntryKind::File, entry->d_name, seen);
            break;
        case DT_LNK:
            emitentry(TEntryKind::Link, entry->d_name, seen);
            break;
        default:
            emitentry(TEntryKind::Special, entry->d_name, seen);
            break;
        }
    }
    ::closedir(dir);
    // A read error after some entries keeps those entries and adds an Unreadable entry for the
    // folder after them.
    if (going && readerror != 0)
        going = emitunreadable(folder.path, readerror); // what was read stays listed
    return going;
}

bool TWalk::run(const std::string& root) {
    if (control_ != nullptr && !control_->pausepoint())
        return false;
    struct stat st;
    // stat follows links for the drive, matching openlevel, which opens the drive without
    // O_NOFOLLOW.
    if (::stat(root.c_str(), &st) != 0)
        return emitunreadable(root, errno);
    if (!S_ISDIR(st.st_mode))
        return emitunreadable(root, ENOTDIR);
    rootdev_ = st.st_dev;
    // The drive's TWalkFolder takes the whole root as its name at depth 0, so openlevel can open
    // it by path.
    if (!enter(std::make_shared<const TWalkFolder>(TWalkFolder{nullptr, root, st.st_dev, st.st_ino, 0}),
               root))
        return false;
    while (!stack_.empty()) {
        TFolder& top = stack_.back();
        if (top.next == top.subfolders.size()) {
            stack_.pop_back();
            continue;
        }
        std::shared_ptr<const TWalkFolder> sub = std::move(top.subfolders[top.next++]);
        if (onstack(*sub))
            continue;
        // Subfolder paths end with "/" so list can append entry names directly.
        std::string path = top.path + sub->name + "/";
        if (!enter(std::move(sub), std::move(path)))
            return false;
    }
    return true;
}

} // namespace

std::string walkerrortext(int error) {
    if (error == KReplacedError)
        return "it was replaced while it was read";
    return std::system_category().message(error);
}

// "/srv/data/sub/b.txt" gives "b.txt"; a path with no slash is returned whole.
std::string_view TWalkEntry::name() const {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// At least 2, so the drive's descriptor and the deepest one, which shed never closes, both fit.
TFolderChain::TFolderChain(std::size_t held) : held_(held < 2 ? 2 : held) {}

TFolderChain::~TFolderChain() {
    truncate(0);
}

void TFolderChain::truncate(std::size_t size) {
    while (levels_.size() > size) {
        if (levels_.back().fd >= 0) {
            ::close(levels_.back().fd);
            --open_;
        }
        levels_.pop_back();
    }
}

// Closes the shallowest open level between the drive (index 0) and the deepest (last), one per
// call: with levels 0 to 4 open it closes level 1.
bool TFolderChain::shed() {
    for (std::size_t i = 1; i + 1 < levels_.size(); ++i) {
        if (levels_[i].fd >= 0) {
            ::close(levels_[i].fd);
            levels_[i].fd = -1;
            --open_;
            return true;
        }
    }
    return false;
}

int TFolderChain::openlevel(int parentfd, const TWalkFolder& folder, int& error) {
    int fd;
    for (;;) {
        // Only the drive is opened by path, with links followed; every other level is opened by
        // its single name relative to its parent's descriptor.
        fd = parentfd >= 0 ? ::openat(parentfd, folder.name.c_str(), KFolderFlags)
                           : ::open(folder.name.c_str(), KFolderFlags & ~O_NOFOLLOW); // the drive
        if (fd >= 0)
            break;
        if (outofdescriptors(errno) && shed())
            continue;
        // A link or a file where the walk saw a folder.
        error = errno == ELOOP || errno == ENOTDIR ? KReplacedError : errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    // The folder now under the name is not the one listed, so it is reported as replaced and not
    // entered.
    if (st.st_dev != folder.dev || st.st_ino != folder.ino) {
        error = KReplacedError;
        ::close(fd);
        return -1;
    }
    return fd;
}

int TFolderChain::open(const std::shared_ptr<const TWalkFolder>& folder, int& error) {
    // Climb from the folder to the deepest level held open on its way from the drive. A level
    // holding the same folder object also holds all its parents below it.
    const TWalkFolder* f = folder.get();
    std::size_t depth = folder->depth;
    bool found = false;
    for (;;) {
        // Levels are matched by TWalkFolder object identity, not by device and inode, and only
        // while their descriptor is still open, since shed may have closed it.
        if (depth < levels_.size() && levels_[depth].folder.get() == f && levels_[depth].fd >= 0) {
            found = true;
            break;
        }
        if (depth == 0)
            break;
        f = f->parent.get();
        --depth;
    }
    if (found && depth == folder->depth)
        return levels_[depth].fd;
    const std::size_t start = found ? depth + 1 : 0;
    // Drops the levels from start on, which belong to another path or were shed. For a folder at
    // depth 5 with level 3 open and level 4 shed, start is 4 and way holds depths 4 and 5.
    truncate(start);
    std::vector<std::shared_ptr<const TWalkFolder>> way(folder->depth + 1 - start);
    way.back() = folder;
    for (std::size_t i = way.size() - 1; i > 0; --i)
        way[i - 1] = way[i]->parent;
    for (std::shared_ptr<const TWalkFolder>& next : way) {
        const int fd = openlevel(levels_.empty() ? -1 : levels_.back().fd, *next, error);
        if (fd < 0)
            return -1;
        levels_.push_back(TLevel{std::move(next), fd});
        // The shed skips the level just pushed, because it is the deepest.
        if (++open_ > held_)
            shed();
    }
    return levels_.back().fd;
}

std::string normalizedrive(std::string_view drive) {
    // "/srv/data///" gives "/srv/data/"; "//" gives "/" because the loop keeps one character.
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

bool raiseopenfilelimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // When the soft limit already equals the hard limit, nothing is set and the call succeeds.
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
