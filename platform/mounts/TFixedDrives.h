// The machine's "fixed drives": the mount points of local block-device file systems.
//
// Read from /proc/self/mountinfo. A file system counts when its type is one that lives on a
// local block device (ext2/3/4, xfs, btrfs, f2fs, vfat, exfat, ntfs, ntfs3 and the like); pseudo
// file systems (proc, sysfs, tmpfs, overlay ...), network file systems and FUSE never count.
// Each mount point is given with one trailing "/" ("/", "/home/"), octal escapes of the file
// decoded, without duplicates, in path order.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessora::platform {

// The fixed drives a mount table file lists: this machine's by default (empty when the file
// cannot be read).
QStringList fixedDrives(const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"));
// The fixed drives a mountinfo text lists.
QStringList fixedDrivesFromMountInfo(const QByteArray& mountinfo);
// Whether a file system type lives on a local block device.
bool isLocalBlockFileSystem(const QByteArray& type);

} // namespace tessora::platform
