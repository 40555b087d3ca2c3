/*
 * Tests volume classification in three steps. A filesystem magic number together with a mount type
 * name maps to posix, foreign, network or unknown. A device number is looked up in
 * mountinfo-formatted text to find its mount type. volumeFactsOfPath then reads both for a real
 * path. The classifier and the lookup take plain values, so the first two tests need no real
 * mounts.
 */
#include "kestrova_base/files/volume.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace kestrova::base {
namespace {

TEST(Volume, ClassesByMagicRefinedByMountType)
{
    struct Case {
        std::uint64_t magic;
        const char* mountType;
        VolumeClass expected;
    };
    // The mount type can move the same magic into another class: 0x65735546 is foreign as fuseblk
    // but network as fuse.sshfs. With an empty type, 0x3153464A still classes as posix and
    // 0x12345678 as unknown.
    const Case cases[] = {
        {0xEF53, "ext4", VolumeClass::posix},          {0x58465342, "xfs", VolumeClass::posix},
        {0x9123683E, "btrfs", VolumeClass::posix},     {0x01021994, "tmpfs", VolumeClass::posix},
        {0x3153464A, "", VolumeClass::posix},          {0x4D44, "vfat", VolumeClass::foreign},
        {0x4D44, "msdos", VolumeClass::foreign},       {0x2011BAB0, "exfat", VolumeClass::foreign},
        {0x7366746E, "ntfs3", VolumeClass::foreign},   {0x65735546, "fuseblk", VolumeClass::foreign},
        {0x65735546, "fuse.sshfs", VolumeClass::network}, {0x65735546, "fuse.gvfsd-fuse", VolumeClass::network},
        {0x6969, "nfs4", VolumeClass::network},        {0xFF534D42, "cifs", VolumeClass::network},
        {0xFE534D42, "smb3", VolumeClass::network},    {0x01021997, "9p", VolumeClass::network},
        {0x9FA0, "proc", VolumeClass::unknown},        {0x12345678, "", VolumeClass::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mountType);
        EXPECT_EQ(classifyVolume(c.magic, c.mountType), c.expected);
    }
}

TEST(Volume, FindsTheMountTypeOfADevice)
{
    // The lines follow the mountinfo layout. The third field is major:minor, and the filesystem
    // type comes after the lone "-" separator, which follows a varying number of optional fields
    // such as "shared:5 master:2". The last line is malformed and must not stop the search.
    const std::string table =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "67 47 7:0 / /mnt/a\\040b rw,relatime shared:5 master:2 - vfat /dev/loop0 rw,fmask=0022\n"
        "broken line\n";
    EXPECT_EQ(mountTypeForDevice(table, makedev(254, 0)), "ext4");
    EXPECT_EQ(mountTypeForDevice(table, makedev(7, 0)), "vfat");
    EXPECT_EQ(mountTypeForDevice(table, makedev(0, 21)), "proc");
    // No line has device 7:1, and empty text has no lines, so both give nullopt.
    EXPECT_EQ(mountTypeForDevice(table, makedev(7, 1)), std::nullopt);
    EXPECT_EQ(mountTypeForDevice("", makedev(7, 0)), std::nullopt);
}

TEST(Volume, ReadsRealVolumes)
{
    test::TempDir dir;
    auto here = volumeFactsOfPath(dir.path().string());
    ASSERT_TRUE(here);
    EXPECT_FALSE(here->typeName.empty());
    // /proc/self lies on the proc filesystem, which classes as unknown and is reported as not
    // local.
    auto proc = volumeFactsOfPath("/proc/self");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->volumeClass, VolumeClass::unknown);
    EXPECT_EQ(proc->typeName, "proc");
    EXPECT_FALSE(proc->isLocal());
    // A path that does not exist yields no facts at all.
    EXPECT_FALSE(volumeFactsOfPath((dir / "missing").string()));
}

} // namespace
} // namespace kestrova::base
