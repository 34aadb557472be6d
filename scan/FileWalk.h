// The walk of one drive: every entry below a folder, in the order the snapshot and the
// verification both rely on.
//
// Rules:
//  1. The drive is a folder written with one trailing "/" (normalizedrive() makes it so). Paths are
//     the drive, then each folder name followed by "/", then the entry's name, in the bytes the file
//     system gives.
//  2. Every entry is listed, hidden ones included. In each folder: its entries in the order the file
//     system lists them (readdir order), all that are not entered first, then each subfolder in
//     that same order, depth first. Nothing is sorted.
//  3. A symbolic link (to a file or a folder) is never followed: it is listed like a file and later
//     fails to open (O_NOFOLLOW), so it is never recorded. FIFOs, sockets and devices are listed
//     and never opened. A folder on another file system than the drive (a mount point below it) is
//     listed like a file and not entered.
//  4. A folder that cannot be opened or read (access denied, vanished) is passed over silently; the
//     entries read from it before an error are kept.
//  5. A stop ends the walk at once; what was listed stays listed.
// Folders are opened relative to their parent's handle (openat with O_NOFOLLOW), so a folder
// replaced by a link while the walk runs is not followed either. One handle is held per level of
// depth; a folder that cannot get one is passed over like an unreadable folder.
#pragma once

#include "base/StageControl.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the walk knows of a listed entry. Only File entries are candidates for reading facts;
// every kind counts as one object.
enum class TEntryKind : std::uint8_t {
    File,          // a regular file
    Link,          // a symbolic link, to whatever
    Special,       // FIFO, socket, character or block device
    ForeignFolder, // a folder on another file system, not entered
};

struct TWalkEntry {
    std::string path; // full path bytes
    TEntryKind kind = TEntryKind::File;

    bool isfile() const { return kind == TEntryKind::File; }
};

// Receives each listed entry; return false to end the walk.
using TWalkSink = std::function<bool(TWalkEntry&&)>;

// The drive as the walk writes it: the folder with exactly one trailing "/" ("/" stays "/").
std::string normalizedrive(std::string_view drive);

// Walks one drive (rules above), handing each entry to the sink in order. control (optional) is
// asked before each entry: a pause holds the walk, a stop ends it. Returns false when the walk was
// ended early (by the sink or a stop), true when it listed everything it could. A drive that is
// not a readable folder lists nothing.
bool walkdrive(std::string_view drive, const TWalkSink& sink, const TStageControl* control = nullptr);
