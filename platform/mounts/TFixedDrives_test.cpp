#include "platform/mounts/TFixedDrives.h"

#include <gtest/gtest.h>

using namespace tessora::platform;

TEST(FixedDrives, OnlyLocalBlockFileSystemsInPathOrderWithOneTrailingSlash) {
    const QByteArray mountinfo = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                                 "25 1 252:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                                 "30 25 252:2 / /home rw,relatime shared:2 master:1 - xfs /dev/vda2 rw\n"
                                 "31 25 0:30 / /tmp rw - tmpfs tmpfs rw\n"
                                 "32 25 0:31 / /var/lib/docker/x rw - overlay overlay rw\n"
                                 "33 25 0:32 / /mnt/share rw - nfs4 server:/export rw\n"
                                 "34 25 0:33 / /media/phone rw - fuse.sshfs host: rw\n"
                                 "35 25 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
                                 "36 25 8:2 / /mnt/My\\040Disk rw - ntfs3 /dev/sda2 rw\n"
                                 "37 25 252:1 /srv /srv rw - ext4 /dev/vda1 rw\n"
                                 "38 25 252:1 / / rw - ext4 /dev/vda1 rw\n" // mounted over again: listed once
                                 "garbage line\n";
    EXPECT_EQ(fixedDrivesFromMountInfo(mountinfo),
              QStringList({"/", "/boot/efi/", "/home/", "/mnt/My Disk/", "/srv/"}));
}

TEST(FixedDrives, ReadsAMountTableFile) {
    // Local disks (ext4, a btrfs subvolume, vfat, exfat, xfs), escaped names (blank, tab,
    // backslash), bind mounts of a folder and of a whole file system, a file system mounted over
    // again, and what never counts: pseudo, container, network and automounted file systems.
    EXPECT_EQ(fixedDrives(TESSORA_TESTDATA_DIR "/mounts/mountinfo"),
              QStringList({"/", "/boot/efi/", "/home/", "/media/user/USB Stick/", "/mnt/again/",
                           "/mnt/tab\tand\\slash/", "/srv/data/"}));
    EXPECT_EQ(fixedDrives(TESSORA_TESTDATA_DIR "/mounts/no-such-file"), QStringList());
}
