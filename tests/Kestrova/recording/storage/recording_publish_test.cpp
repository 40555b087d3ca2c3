// Publishing on real folders: the file appears complete under exactly its name with the
// permissions a new file there gets, never over an existing file, never into a folder that
// replaced the checked one, and nothing is left behind either way. Also the destination
// check and the copy's refusal of a source that changes under it.
#include "Kestrova/recording/storage/destination_check.h"
#include "Kestrova/recording/storage/recording_publish.h"

#include "tests/Kestrova/recording/storage/storage_test_support.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

namespace kestrova::app::recording_folders {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using test::TempDir;

// Every test gets a Recordings folder and a source file beside it, and keeps the source bytes to
// compare copies against.
class Publishing : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(destination);
        // The size is 3 MiB plus 17 bytes, so the copy ends on a partial chunk. Each byte depends
        // on its position and its 4096-byte block, so data copied to the wrong place would not
        // compare equal.
        std::string data(3 * 1024 * 1024 + 17, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 31 + i / 4096);
        test::writeFile(source, data);
        contents = data;
    }

    TempDir dir;
    fs::path destination = dir / "Recordings";
    fs::path source = dir / "joined.mp4";
    std::string contents;
};

TEST_F(Publishing, PublishesACompleteCopyUnderExactlyTheNameWithNothingLeftBehind)
{
    // The mask is fixed so the mode is predictable: 0666 with 022 cleared gives 0644.
    ScopedUmask mask(022);
    auto checked = makeCheckFolder(destination);
    ASSERT_TRUE(checked);
    const fs::path target = destination / "Recording 2026-12-11T171530 1F3A9C2B.mp4";
    ASSERT_TRUE(publish(source, target, checked->identity));
    EXPECT_EQ(test::readFile(target), contents);
    EXPECT_EQ(permissionsOf(target), 0644u);
    EXPECT_FALSE(aclOf(target, base::AclKind::access));
    // The listing holds only the target, so no temporary name survives publishing.
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{target.filename().string()});
    // The source is left intact: publish copies rather than moves.
    EXPECT_EQ(test::readFile(source), contents);
}

TEST_F(Publishing, FollowsTheFileCreationMaskOfTheProcess)
{
    // 0666 with 027 cleared gives 0640, the same as a file created directly there.
    ScopedUmask mask(027);
    const fs::path target = destination / "take.mp4";
    ASSERT_TRUE(publish(source, target, std::nullopt));
    EXPECT_EQ(permissionsOf(target), 0640u);
}

// What a file made directly in the destination would get, default ACL included.
TEST_F(Publishing, CarriesTheACLThatTheDestinationHandsToNewFiles)
{
    ScopedUmask mask(022);
    ASSERT_TRUE(setAcl(destination, base::AclKind::defaults, sharedDefaultAcl()));
    const fs::path reference = destination / "made here";
    // This reference file is created the ordinary way with mode 0666, so it shows what the default
    // ACL and mask hand a new file; the published file must end up the same.
    int fd = ::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const fs::path target = destination / "take.mp4";
    ASSERT_TRUE(publish(source, target, std::nullopt));
    const auto acl = aclOf(target, base::AclKind::access);
    ASSERT_TRUE(acl);
    EXPECT_TRUE(base::hasExtendedEntries(*acl));
    EXPECT_EQ(acl, aclOf(reference, base::AclKind::access));
    EXPECT_EQ(permissionsOf(target), permissionsOf(reference));
    EXPECT_EQ(test::folderEntries(destination), (std::vector<std::string>{"made here", "take.mp4"}));
}

// A file made in a set-group-ID folder belongs to the folder's group, and so does a recording.
TEST_F(Publishing, TakesTheGroupOfASetGroupIDFolder)
{
    // A folder owned by a group the test is not in can only be set up as root, so otherwise the
    // case is reported unavailable.
    if (!test::runningAsRoot())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a folder of a group we are not in needs root");
    ASSERT_EQ(::chown(destination.c_str(), 0, test::kNobodyGid), 0);
    // 02755 sets the set-group-ID bit, so a new file there takes the folder's group, which is
    // nobody here.
    ASSERT_EQ(::chmod(destination.c_str(), 02755), 0);
    const fs::path target = destination / "take.mp4";
    ASSERT_TRUE(publish(source, target, std::nullopt));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, test::kNobodyGid);
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{"take.mp4"});
}

TEST_F(Publishing, NeverReplacesAnExistingFile)
{
    const fs::path target = destination / "take.mp4";
    test::writeFile(target, "the user's own file");
    auto published = publish(source, target, std::nullopt);
    ASSERT_FALSE(published);
    // The error names only the file name, not the full path, and the user's file keeps its
    // contents.
    EXPECT_EQ(published.error(), RecordingFailure(RecordingError::outputExists("take.mp4")));
    EXPECT_EQ(test::readFile(target), "the user's own file");
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{"take.mp4"});

    // A dangling link takes the name just as well.
    fs::remove(target);
    // The link target does not exist; publish must still see the name as taken and must not create
    // anything through the link.
    fs::create_symlink(dir / "nowhere", target);
    EXPECT_EQ(publish(source, target, std::nullopt).error(), RecordingFailure(RecordingError::outputExists("take.mp4")));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(Publishing, RefusesAFolderThatReplacedTheCheckedOne)
{
    auto checked = makeCheckFolder(destination);
    ASSERT_TRUE(checked);
    // The checked folder moves away and an empty folder takes its name. The stored identity no
    // longer matches, so nothing is written to either folder.
    fs::rename(destination, dir / "old Recordings");
    fs::create_directory(destination);
    EXPECT_EQ(recordingCodeOf(publish(source, destination / "take.mp4", checked->identity)),
              RecordingError::Code::destinationUnavailable);
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{});
    EXPECT_EQ(test::folderEntries(dir / "old Recordings"), std::vector<std::string>{});

    // The checked folder under its old name still takes it.
    EXPECT_TRUE(publish(source, dir / "old Recordings" / "take.mp4", checked->identity));
}

TEST_F(Publishing, AStoredIdentityWithOnlyADeviceMatchesThatDeviceAlone)
{
    auto checked = makeCheckFolder(destination);
    ASSERT_TRUE(checked);
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    // Starting from the checked identity with the volume dropped: the real st_dev matches, st_dev
    // plus one does not, and no device at all does not either. Only a.mp4 is published.
    DestinationIdentity stored = checked->identity;
    stored.volumeUUID.reset();
    stored.device = static_cast<std::uint64_t>(st.st_dev);
    EXPECT_TRUE(publish(source, destination / "a.mp4", stored));
    stored.device = static_cast<std::uint64_t>(st.st_dev) + 1;
    EXPECT_EQ(recordingCodeOf(publish(source, destination / "b.mp4", stored)),
              RecordingError::Code::destinationUnavailable);
    stored.device.reset();
    EXPECT_EQ(recordingCodeOf(publish(source, destination / "c.mp4", stored)),
              RecordingError::Code::destinationUnavailable);
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{"a.mp4"});
}

TEST_F(Publishing, ASourceThatCannotBeCopiedLeavesNothingBehind)
{
    // Each case must fail with its errno and leave the destination empty: a link to a valid source
    // gives ELOOP, a folder gives EINVAL, and a missing path gives ENOENT.
    fs::create_symlink(source, dir / "link.mp4");
    fs::create_directory(dir / "a folder.mp4");
    struct Case {
        const char* name;
        fs::path source;
        int code;
    };
    const Case cases[] = {
        {"a link", dir / "link.mp4", ELOOP},
        {"a folder", dir / "a folder.mp4", EINVAL},
        {"missing", dir / "missing.mp4", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errnoOf(publish(c.source, destination / "take.mp4", std::nullopt)), c.code);
        EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{});
    }
}

TEST_F(Publishing, AMissingDestinationFolderIsAnError)
{
    EXPECT_EQ(errnoOf(publish(source, dir / "missing" / "take.mp4", std::nullopt)), ENOENT);
    // A target whose name is ".." is refused with EINVAL.
    EXPECT_EQ(errnoOf(publish(source, destination / "..", std::nullopt)), EINVAL);
}

TEST(DestinationCheck, ResolvesLinksAndLeavesNoCheckFolder)
{
    TempDir dir;
    fs::create_directory(dir / "Recordings");
    fs::create_directory_symlink(dir / "Recordings", dir / "link");
    // The check goes through a symlink and reports the resolved folder. The identity carries the
    // real folder's inode and a volume UUID, leaves the device empty, and leaves no check folder
    // inside.
    auto checked = makeCheckFolder(dir / "link");
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->folder, fs::canonical(dir / "Recordings"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Recordings").c_str(), &st), 0);
    EXPECT_EQ(checked->identity.inode, st.st_ino);
    ASSERT_TRUE(checked->identity.volumeUUID);
    EXPECT_FALSE(checked->identity.volumeUUID->empty());
    EXPECT_FALSE(checked->identity.device);
    EXPECT_EQ(test::folderEntries(dir / "Recordings"), std::vector<std::string>{});

    EXPECT_EQ(errnoOf(makeCheckFolder(dir / "missing")), ENOENT);
}

// The copy hands its data to a pipe that the test drains, so the source changes at a known
// point: after its first chunk went out and before the copy could have finished.
TEST(CopyContents, ASourceChangedDuringTheCopyFailsWithEIO)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    // Three changes: appending bytes, truncating to 1024 bytes, and overwriting seven bytes at
    // offset 10 while keeping the size.
    const Case cases[] = {
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "late bytes"; }},
        {"cut short", [](const fs::path& p) { fs::resize_file(p, 1024); }},
        {"rewritten in place",
         [](const fs::path& p) {
             std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(10);
             out << "changed";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = dir / "segment.mp4";
        test::writeFile(source, std::string(4 * 1024 * 1024, 'a'));
        // An old modification time, so a rewrite shows even where time stamps are coarse.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        // Once the first read returns data, the drain thread changes the source a single time,
        // then keeps reading so the copy is never blocked on a full pipe.
        std::thread drain([&] {
            char buffer[65536];
            bool changed = false;
            while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
                if (!changed)
                    c.change(source);
                changed = true;
            }
        });
        auto copied = copyContents(fd, pipeFds[1]);
        ::close(pipeFds[1]);
        drain.join();
        ::close(pipeFds[0]);
        ::close(fd);
        EXPECT_EQ(errnoOf(copied), EIO);
    }
}

TEST(CopyContents, CopiesARegularFileAndRefusesAnythingElse)
{
    TempDir dir;
    test::writeFile(dir / "source", "recorded bytes");
    int source = ::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
    int target = ::open((dir / "target").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);
    EXPECT_TRUE(copyContents(source, target));
    EXPECT_EQ(test::readFile(dir / "target"), "recorded bytes");
    // A directory descriptor as the source is refused with EINVAL.
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(errnoOf(copyContents(folder, target)), EINVAL);
    ::close(folder);
    ::close(source);
    ::close(target);
}

} // namespace
} // namespace kestrova::app::recording_folders
