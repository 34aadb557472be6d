// The walk of one drive: every entry below a folder, in the order the snapshot and the
// verification both rely on.
//
// Rules:
//  1. The drive is a folder written with one trailing "/" (normalizedrive() makes it so). Paths are
//     the drive, then each folder name followed by "/", then the entry's name, in the bytes the file
//     system gives. A path may be longer than PATH_MAX: nothing is ever opened by its whole path
//     but the drive.
//  2. Every entry is listed, hidden ones included. In each folder: its entries in the order the file
//     system lists them (readdir order), all that are not entered first, then each subfolder in
//     that same order, depth first. Nothing is sorted.
//  3. A symbolic link (to a file or a folder) is never followed: it is listed like a file and never
//     read. FIFOs, sockets and devices are listed and never opened. A folder on another file system
//     than the drive (a mount point below it) is listed like a file and not entered.
//  4. A folder that cannot be opened or read (access denied, vanished, replaced since it was listed)
//     is handed to the sink as an Unreadable entry with its reason, in the place its listing would
//     have taken; the entries read from it before an error are kept.
//  5. A stop ends the walk at once; what was listed stays listed.
//
// Descriptors: folders are opened relative to their parent's descriptor (openat with O_NOFOLLOW),
// each one checked against the device and inode its listing showed, so a folder replaced by a link
// or by another folder while the walk runs is never entered. At most TFolderChain::KWalkHeld
// descriptors are held however deep the tree; a parent whose descriptor was given up is opened
// again from its own parent when the walk comes back to it.
//
// Every file entry carries its folder (TWalkFolder) and the device and inode the walk saw, so a
// reader opens it later relative to its folder (TFolderChain) and can tell when the name has come
// to name another file.
#pragma once

#include "base/StageControl.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// What the walk knows of a listed entry. Only File entries are candidates for reading facts;
// every kind but Unreadable counts as one object.
enum class TEntryKind : std::uint8_t {
    File,          // a regular file
    Link,          // a symbolic link, to whatever
    Special,       // FIFO, socket, character or block device
    ForeignFolder, // a folder on another file system, not entered
    Unreadable,    // a folder that could not be opened or listed (error says why); no object
};

// A folder the walk entered, as it saw it. Shared by the entries listed in it and by its
// subfolders, so it lives as long as any of them.
struct TWalkFolder {
    std::shared_ptr<const TWalkFolder> parent; // empty for the drive
    std::string name;                          // its name in its parent; for the drive: the drive
    dev_t dev = 0;
    ino_t ino = 0;
    std::size_t depth = 0; // the drive is 0
};

// The error of a folder or file that is no longer the one the walk saw (another folder or file, or a
// link, now has its name).
inline constexpr int KReplacedError = -1;

// Why an entry could not be read: the system's text of an errno value, or for KReplacedError
// "it was replaced while it was read".
std::string walkerrortext(int error);

struct TWalkEntry {
    std::string path; // full path bytes
    TEntryKind kind = TEntryKind::File;
    std::shared_ptr<const TWalkFolder> folder; // the folder it was listed in (not for Unreadable)
    dev_t dev = 0;                             // File: what the walk saw
    ino_t ino = 0;
    int error = 0; // Unreadable: an errno value or KReplacedError

    bool isfile() const { return kind == TEntryKind::File; }
    // The last component of the path.
    std::string_view name() const;
};

// Receives each listed entry; return false to end the walk.
using TWalkSink = std::function<bool(TWalkEntry&&)>;

// Descriptors of the folders on one path down from a drive, opened relative to each other and
// checked against what the walk saw; at most `held` of them stay open (the drive's and the deepest
// ones). Not thread-safe: each thread that opens walked folders keeps its own.
class TFolderChain {
public:
    // What the walk holds; a hashing worker holds fewer.
    static constexpr std::size_t KWalkHeld = 48;
    static constexpr std::size_t KReaderHeld = 8;

    explicit TFolderChain(std::size_t held);
    ~TFolderChain();
    TFolderChain(const TFolderChain&) = delete;
    TFolderChain& operator=(const TFolderChain&) = delete;

    // The descriptor of the folder (owned by the chain, valid until the next call), opened from
    // the deepest ancestor still held. -1 when a folder on the way cannot be opened, with error
    // set to its errno, or KReplacedError when it is no longer the folder the walk saw.
    int open(const std::shared_ptr<const TWalkFolder>& folder, int& error);
    // Gives up one held descriptor (not the drive's, not the deepest one) when descriptors run
    // short; false when there is none to give up.
    bool shed();

private:
    struct TLevel {
        std::shared_ptr<const TWalkFolder> folder;
        int fd = -1;
    };
    void truncate(std::size_t size);
    int openlevel(int parentfd, const TWalkFolder& folder, int& error);

    std::vector<TLevel> levels_; // index: depth
    std::size_t held_;
    std::size_t open_ = 0;
};

// The drive as the walk writes it: the folder with exactly one trailing "/" ("/" stays "/").
std::string normalizedrive(std::string_view drive);

// Walks one drive (rules above), handing each entry to the sink in order. control (optional) is
// asked before each entry: a pause holds the walk, a stop ends it. Returns false when the walk was
// ended early (by the sink or a stop), true when it listed everything it could. A drive that is
// not a readable folder gives one Unreadable entry.
bool walkdrive(std::string_view drive, const TWalkSink& sink, const TStageControl* control = nullptr);

// Raises the soft limit of open descriptors to the hard one, so that the walk and the hashing
// workers rarely run short. False when the limit could not be read or set (it stays as it was).
bool raiseopenfilelimit();
