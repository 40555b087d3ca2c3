// Recording storage on real volumes of their own: a tmpfs of fixed size that reports its room
// and fills up during a publish, a FAT drive that cannot keep takes private, and what an
// unprivileged user meets in folders that are not theirs. Mounts and other users need root.
#include "Kestrova/recording/storage/destination_check.h"
#include "Kestrova/recording/storage/folder_capacity.h"
#include "Kestrova/recording/storage/recording_publish.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "Kestrova/recording/recording_texts.h"

#include "kestrova_base/scope_exit.h"

#include "tests/Kestrova/recording/storage/storage_test_support.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrova::app::recording_folders {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using test::TempDir;

constexpr std::int64_t kMiB = 1024 * 1024;

TEST(StorageVolumes, ASmallTmpfsReportsItsRoomAndAFullOneTakesNoRecording)
{
    TempDir dir;
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a tmpfs of fixed size needs root and a private mount namespace");
    const fs::path volume = dir / "volume";
    fs::create_directory(volume);
    if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=8m,mode=0755", "tmpfs", volume.string()}).exitCode != 0)
        KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a tmpfs");
    base::ScopeExit unmount([&] { test::runCommand({"umount", "-l", volume.string()}); });

    struct stat st {};
    ASSERT_EQ(::stat(volume.c_str(), &st), 0);
    auto room = readFolderCapacity(volume, false);
    ASSERT_TRUE(room.ifAvailable());
    EXPECT_LE(room.ifAvailable()->bytes, 8 * kMiB);
    EXPECT_GE(room.ifAvailable()->bytes, 7 * kMiB);
    EXPECT_EQ(room.ifAvailable()->volumeID, static_cast<std::uint64_t>(st.st_dev));

    // Takes and recordings may live here: the volume is local and enforces ownership.
    auto take = makeTakeFolder(volume / "root");
    ASSERT_TRUE(take);
    auto checked = makeCheckFolder(volume);
    ASSERT_TRUE(checked);

    test::writeFile(dir / "joined.mp4", std::string(12 * kMiB, 'v'));
    const auto before = readFolderCapacity(volume, false);
    auto published = publish(dir / "joined.mp4", volume / "take.mp4", checked->identity);
    ASSERT_FALSE(published);
    EXPECT_EQ(errnoOf(published.error()), ENOSPC);
    EXPECT_EQ(recordingErrorMessage(published.error()), kLowDiskSpaceMessage);
    EXPECT_EQ(test::folderEntries(volume), std::vector<std::string>{"root"});
    EXPECT_EQ(readFolderCapacity(volume, false), before) << "the partial copy was removed";
}

// Neither a recovery root, a take nor a recording may go onto the volume.
void expectRefused(const fs::path& volume, const fs::path& source)
{
    const auto unsupported = RecordingError::Code::unsupportedRecordingStorage;
    EXPECT_EQ(recordingCodeOf(ensurePrivateRoot(volume / "root")), unsupported);
    EXPECT_EQ(recordingCodeOf(makeTakeFolder(volume / "root")), unsupported);
    EXPECT_EQ(recordingCodeOf(makeCheckFolder(volume)), unsupported);
    EXPECT_EQ(recordingCodeOf(publish(source, volume / "take.mp4", std::nullopt)), unsupported);
    EXPECT_FALSE(fs::exists(volume / "take.mp4"));
}

TEST(StorageVolumes, AFatDriveCannotHoldTakesOrRecordings)
{
    TempDir dir;
    test::LoopMount fat(dir / "fat.img", dir / "fat", 40, {"mkfs.vfat"}, "uid=0,gid=0");
    KESTROVA_REQUIRE_MOUNT(fat);
    test::writeFile(dir / "joined.mp4", "recording");
    expectRefused(dir / "fat", dir / "joined.mp4");
}

// ramfs: writable, but of a kind whose handling of ownership nobody vouches for.
TEST(StorageVolumes, AVolumeOfAnUnknownKindCannotHoldTakesOrRecordings)
{
    TempDir dir;
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("mounting a ramfs needs root and a private mount namespace");
    if (!test::kernelHasFileSystem("ramfs"))
        GTEST_SKIP() << "this kernel has no ramfs";
    const fs::path volume = dir / "volume";
    fs::create_directory(volume);
    if (test::runCommand({"mount", "-t", "ramfs", "-o", "mode=0755", "ramfs", volume.string()}).exitCode != 0)
        KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a ramfs");
    base::ScopeExit unmount([&] { test::runCommand({"umount", "-l", volume.string()}); });
    test::writeFile(dir / "joined.mp4", "recording");
    expectRefused(volume, dir / "joined.mp4");
}

// As uid 65534, in its own folder holding folders of root's.
TEST(StorageAsNobody, Child)
{
    auto base = test::childVariable("KESTROVA_RECORDING_NOBODY_BASE");
    if (!base)
        GTEST_SKIP() << "runs only inside StorageAccess.AsUnprivilegedUser";
    const fs::path mine = fs::path(*base) / "mine";
    ASSERT_EQ(::geteuid(), test::kNobodyUid);

    // Root's recovery root in the user's folder is refused and left as it is.
    EXPECT_EQ(errnoOf(ensurePrivateRoot(mine / "root")), EACCES);
    EXPECT_EQ(errnoOf(makeTakeFolder(mine / "root")), EACCES);
    struct stat st {};
    ASSERT_EQ(::stat((mine / "root").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    auto own = makeTakeFolder(mine / "own root");
    ASSERT_TRUE(own);
    EXPECT_TRUE(acquireLease(*own));

    // A folder this user cannot look into has no answer, which is not the same as missing.
    EXPECT_EQ(readFolderCapacity(mine / "closed" / "inside", false), RecordingStorageStatus::unknown());
    EXPECT_EQ(readFolderCapacity(mine / "missing", false), RecordingStorageStatus::unavailable());
}

TEST(StorageAccess, AsUnprivilegedUser)
{
    if (!test::runningAsRoot())
        KESTROVA_ROOT_CASE_UNAVAILABLE("needs root to prepare folders of several owners");
    TempDir dir(TempDir::Reach::otherUsers);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path mine = dir / "mine";
    fs::create_directories(mine / "root");
    fs::create_directories(mine / "closed" / "inside");
    ASSERT_EQ(::chown(mine.c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((mine / "root").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((mine / "closed").c_str(), 0700), 0);

    auto child = test::runTestAsNobody("StorageAsNobody.Child", {{"KESTROVA_RECORDING_NOBODY_BASE", dir.path().string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

} // namespace
} // namespace kestrova::app::recording_folders
