// The one file identity: equality and hashing over the full device and inode, and the readers
// on real files, a hard link, a symbolic link and a descriptor.
#include "kestrova_base/files/file_identity.h"

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <unordered_set>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentity, EqualityAndHashUseTheFullDeviceAndInode)
{
    const FileIdentity low{1, 7};
    const FileIdentity high{(std::uint64_t{1} << 32) | 1, 7}; // equal to `low` in its lower 32 bits
    const FileIdentity otherInode{1, 8};
    EXPECT_EQ(low, (FileIdentity{1, 7}));
    EXPECT_NE(low, high);
    EXPECT_NE(low, otherInode);
    EXPECT_LT(low, otherInode);
    const std::unordered_set<FileIdentity> set{low};
    EXPECT_TRUE(set.contains(FileIdentity{1, 7}));
    EXPECT_FALSE(set.contains(high));
    EXPECT_FALSE(set.contains(otherInode));
}

TEST(FileIdentity, StatxDevicesKeepWideMajorAndMinorNumbers)
{
    // Minors past 255 and majors past 4095 do not fit the old 16-bit device layout.
    struct Case {
        unsigned major;
        unsigned minor;
    };
    constexpr Case cases[] = {{0, 0}, {8, 1}, {259, 3}, {0, 300}, {4096, 1}, {254, 1048575}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        struct statx status {};
        status.stx_dev_major = c.major;
        status.stx_dev_minor = c.minor;
        status.stx_ino = 42;
        const FileIdentity identity = FileIdentity::of(status);
        EXPECT_EQ(major(identity.device), c.major);
        EXPECT_EQ(minor(identity.device), c.minor);
        EXPECT_EQ(identity.inode, 42u);
    }
}

TEST(FileIdentity, ReadersTellFilesApartAndSeeOneFileThroughEveryName)
{
    test::TempDir dir;
    const fs::path file = dir / "clip.mp4", other = dir / "other.mp4", hard = dir / "hard.mp4",
                   soft = dir / "soft.mp4";
    test::writeFile(file, "a");
    test::writeFile(other, "a");
    fs::create_hard_link(file, hard);
    fs::create_symlink(file, soft);

    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    const auto identity = readFileIdentity(file);
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, FileIdentity::of(status));
    EXPECT_EQ(identity->inode, static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(identity->device, static_cast<std::uint64_t>(status.st_dev));
    // statx reports the device as major and minor; put together they are stat's device.
    struct statx extended {};
    ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_INO, &extended), 0);
    EXPECT_EQ(FileIdentity::of(extended), *identity);

    EXPECT_EQ(readFileIdentity(hard), identity);
    EXPECT_EQ(readFileIdentity(hard, FinalLink::notFollowed), identity); // a hard link is the file itself
    EXPECT_NE(readFileIdentity(other), identity);                          // same contents, another file
    EXPECT_EQ(readFileIdentity(soft), identity);
    const auto link = readFileIdentity(soft, FinalLink::notFollowed);
    ASSERT_TRUE(link);
    EXPECT_NE(*link, *identity);

    const int descriptor = ::open(hard.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(readFileIdentity(descriptor), identity);
    ::close(descriptor);
    EXPECT_FALSE(readFileIdentity(descriptor));

    fs::remove(file);
    EXPECT_EQ(readFileIdentity(hard), identity); // the object outlives the name it was read by
    EXPECT_FALSE(readFileIdentity(file));
    EXPECT_FALSE(readFileIdentity(soft));                            // dangling now
    EXPECT_EQ(readFileIdentity(soft, FinalLink::notFollowed), link); // the link itself is still there
}

} // namespace
} // namespace kestrova::base
