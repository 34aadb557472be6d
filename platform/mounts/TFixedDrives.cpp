/*
 * Parses mountinfo text line by line into the sorted, unique mount points of file systems whose
 * type is in a fixed list of local block-device types. Each mount point field is unescaped and
 * given one trailing slash. fixedDrives only reads the file and passes its bytes on.
 */
#include "platform/mounts/TFixedDrives.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <string_view>

namespace tessora::platform {

bool isLocalBlockFileSystem(const QByteArray& type) {
    static constexpr std::array<std::string_view, 18> kTypes{
        "ext2", "ext3",  "ext4",    "xfs", "btrfs",  "f2fs",     "vfat", "msdos",    "exfat",
        "ntfs", "ntfs3", "hfsplus", "jfs", "nilfs2", "reiserfs", "udf",  "bcachefs", "zfs"};
    // The comparison is exact, so a subtype such as fuse.sshfs never matches.
    const std::string_view t(type.constData(), static_cast<std::size_t>(type.size()));
    return std::find(kTypes.begin(), kTypes.end(), t) != kTypes.end();
}

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
QByteArray unescape(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, so \040 becomes a blank.
        // Anything else is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

} // namespace

QStringList fixedDrivesFromMountInfo(const QByteArray& mountinfo) {
    QStringList drives;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const QList<QByteArray> fields = line.split(' ');
        // The first lone - ends the optional fields. A line without one, or with too few fields
        // around it (an empty last line, garbage), is skipped.
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 1 >= fields.size())
            continue;
        if (!isLocalBlockFileSystem(fields[dash + 1]))
            continue;
        QString mountPoint = QString::fromUtf8(unescape(fields[4]));
        // The root stays /, and /home becomes /home/.
        if (!mountPoint.endsWith(QLatin1Char('/')))
            mountPoint += QLatin1Char('/');
        if (!drives.contains(mountPoint))
            drives.append(mountPoint);
    }
    // QString order compares code units, so / comes first and /boot/efi/ sorts before /home/.
    std::sort(drives.begin(), drives.end());
    return drives;
}

QStringList fixedDrives(const QString& mountInfoPath) {
    QFile file(mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fixedDrivesFromMountInfo(file.readAll());
}

} // namespace tessora::platform
