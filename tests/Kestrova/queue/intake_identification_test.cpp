// Which paths an intake takes, and who each file is, on real temporary files.
#include "Kestrova/queue/intake_identification.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unordered_set>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Decided by name alone, since the folder does not exist: case is ignored, only the last extension
// counts, and a bare ".mp4", a trailing dot or a video name as a parent folder does not make a
// video.
TEST(IsVideoFile, ByNameOnly)
{
    struct Case {
        const char* name;
        bool video;
    };
    constexpr Case kCases[] = {
        {"clip.mp4", true},       {"Clip.MOV", true},     {"talk.MKV", true},     {"clip.ts", true},
        {"show.m2ts", true},      {"a.webm", true},       {"a.flv", true},        {"a.wmv", true},
        {"a.m4v", true},          {"a.3gp", true},        {"notes.txt", false},   {"movie", false},
        {"movie.", false},        {".mp4", false},        {"clip.mp4.txt", false}, {"clip.mp", false},
        {"archive.tar.gz", false}, {"dir.mp4/notes", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isVideoFile(fs::path("/no/such/folder") / c.name), c.video);
    }
}

// Checks both directions: each listed extension has a pattern, and each pattern with its leading
// "*" dropped, e.g. "*.mov" giving "/x/clip.mov", passes isVideoFile.
TEST(AcceptedContentTypes, OnePatternPerVideoExtension)
{
    const auto& patterns = acceptedContentTypes();
    for (const char* expected : {"*.mov", "*.mp4", "*.mkv", "*.webm", "*.flv", "*.wmv", "*.ts", "*.m2ts"})
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), expected), patterns.end()) << expected;
    for (const auto& pattern : patterns)
        EXPECT_TRUE(isVideoFile("/x/clip" + pattern.substr(1))) << pattern;
}

int makeFifo(const fs::path& path)
{
    // Returns 0 on success and -1 on failure, which the caller asserts against.
    return ::mkfifo(path.c_str(), 0600);
}

// A bound socket file; the descriptor is closed, the file stays.
bool makeIntakeSocketFile(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path whose length equals the buffer size
    // is refused before strcpy.
    if (path.native().size() >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket file on disk; closing the descriptor leaves that file behind for
    // the test to classify.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Kind follows links: a link to a video is a video, a link to a folder is a folder, and a folder
// named folder.mp4 is still a folder.
TEST(IdentifyIntakePath, ClassifiesWhatThePathResolvesTo)
{
    TempDir dir;
    test::writeFile(dir / "b.mp4", "video");
    test::writeFile(dir / "notes.txt", "text");
    fs::create_directory(dir / "folder.mp4");
    fs::create_symlink(dir / "b.mp4", dir / "a.mp4");
    fs::create_symlink(dir / "missing.mp4", dir / "dangling.mp4");
    fs::create_directory_symlink(dir / "folder.mp4", dir / "folderlink");
    // A link with a video name that resolves to a device is refused as notRegularFile, not as
    // notVideo.
    fs::create_symlink("/dev/null", dir / "device.mp4");
    ASSERT_EQ(makeFifo(dir / "fifo.mp4"), 0);
    ASSERT_TRUE(makeIntakeSocketFile(dir / "sock.mp4"));

    using R = IntakeSkipReason;
    struct Case {
        const char* name;
        IntakePathKind kind;
        bool identified;
        // Set only for the neither rows, so the skip reason is checked just for those.
        std::optional<IntakeSkipReason> reason; // for what is neither
    };
    const Case kCases[] = {
        {"b.mp4", IntakePathKind::video, true, {}},
        {"a.mp4", IntakePathKind::video, true, {}},
        {"notes.txt", IntakePathKind::neither, true, R::notVideo},
        {"folder.mp4", IntakePathKind::folder, true, {}},
        {"folderlink", IntakePathKind::folder, true, {}},
        {"dangling.mp4", IntakePathKind::neither, true, R::notFound},
        {"device.mp4", IntakePathKind::neither, true, R::notRegularFile},
        {"fifo.mp4", IntakePathKind::neither, true, R::notRegularFile},
        {"sock.mp4", IntakePathKind::neither, true, R::notRegularFile},
        {"absent.mp4", IntakePathKind::neither, false, R::notFound},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A dangling link is still identified, from the link itself, while absent.mp4 has no
        // identity at all; both are notFound.
        auto identified = identifyIntakePath(dir / c.name);
        EXPECT_EQ(identified.kind, c.kind);
        EXPECT_EQ(identified.id.has_value(), c.identified);
        if (c.reason) {
            EXPECT_EQ(intakeSkipReason(dir / c.name), *c.reason);
        }
    }
    // A relative path is not a file location the queue can use.
    EXPECT_EQ(identifyIntakePath("b.mp4"), (IdentifiedPath{"b.mp4", std::nullopt, IntakePathKind::neither}));
}

// raw is the lstat identity of the path itself, and target is the identity of the followed file;
// for a regular file the two are equal, for a link they differ, so a link and its target are
// different entries.
TEST(StatIntakeFile, LinksHaveTheirOwnIdentityAndATarget)
{
    TempDir dir;
    test::writeFile(dir / "b.mp4", "video");
    fs::create_symlink(dir / "b.mp4", dir / "a.mp4");
    fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");

    auto target = statIntakeFile(dir / "b.mp4");
    auto link = statIntakeFile(dir / "a.mp4");
    auto dangling = statIntakeFile(dir / "dangling.mp4");
    ASSERT_TRUE(target && link && dangling);

    struct stat linkStatus {};
    ASSERT_EQ(::lstat((dir / "a.mp4").c_str(), &linkStatus), 0);
    EXPECT_EQ(link->id.raw, (MediaFileIdentity{linkStatus.st_dev, linkStatus.st_ino}));
    EXPECT_EQ(link->id.target, target->id.raw);
    EXPECT_EQ(target->id.target, target->id.raw);
    EXPECT_NE(link->id, target->id) << "a link is not a duplicate of its target";
    ASSERT_TRUE(link->resolved);
    // 5 is the length of "video", the target's content, so resolved holds the followed status
    // rather than the link's own.
    EXPECT_EQ(link->resolved->st_size, 5) << "the status is the target's, not the link's";

    // A dangling link still yields a result for the link, but with no target identity and no
    // resolved status.
    EXPECT_FALSE(dangling->id.target);
    EXPECT_FALSE(dangling->resolved);
    EXPECT_FALSE(statIntakeFile(dir / "absent.mp4"));
    // Relative paths give no result, as with identifyIntakePath.
    EXPECT_FALSE(statIntakeFile("relative.mp4"));
}

TEST(FileSizeFollowingLinks, ReadsTheTargetsSize)
{
    TempDir dir;
    test::writeFile(dir / "clip.mp4", std::string(1000, 'x'));
    fs::create_symlink(dir / "clip.mp4", dir / "link-with-a-long-name-to-the-clip.mp4");
    fs::create_symlink(dir / "gone", dir / "dangling.mp4");
    EXPECT_EQ(fileSizeFollowingLinks(dir / "clip.mp4"), 1000);
    // The link's own lstat size would be the length of its target path; 1000 shows the size is
    // read through the link.
    EXPECT_EQ(fileSizeFollowingLinks(dir / "link-with-a-long-name-to-the-clip.mp4"), 1000);
    EXPECT_EQ(fileSizeFollowingLinks(dir / "dangling.mp4"), std::nullopt);
    // A directory has no file size, so nullopt.
    EXPECT_EQ(fileSizeFollowingLinks(dir.path()), std::nullopt);
}

TEST(IntakeFileID, EqualityAndHashUseTheFullRawIdentity)
{
    const MediaFileIdentity low{1, 7};
    // (1 << 32) | 1 is 4294967297, equal to device 1 in its low 32 bits but a different device.
    const MediaFileIdentity high{(std::uint64_t{1} << 32) | 1, 7};
    const MediaFileIdentity other{2, 9};
    // Same raw, different targets: one file.
    EXPECT_EQ((IntakeFileID{low, low}), (IntakeFileID{low, other}));
    EXPECT_EQ(std::hash<IntakeFileID>{}(IntakeFileID{low, low}), std::hash<IntakeFileID>{}(IntakeFileID{low, other}));
    // Different raw, same target: two files.
    EXPECT_NE((IntakeFileID{low, other}), (IntakeFileID{other, other}));
    // Devices that agree in their low 32 bits are different volumes.
    EXPECT_NE(low, high);
    EXPECT_NE((IntakeFileID{low, std::nullopt}), (IntakeFileID{high, std::nullopt}));
    std::unordered_set<IntakeFileID> set{IntakeFileID{low, std::nullopt}};
    // The set lookup uses the same hash and equality, so the high device is not found among
    // entries for the low one.
    EXPECT_FALSE(set.contains(IntakeFileID{high, std::nullopt}));
}

// dropDuplicates keeps the first file for each raw identity, drops any in known, never drops a
// file without an identity, and counts every drop in skipped.
TEST(DropDuplicates, ByDeviceAndInode)
{
    const IntakeFileID a{{1, 10}, std::nullopt};
    const IntakeFileID b{{1, 11}, std::nullopt};
    // Shares device 1's low bits but sets bit 40, so it is another volume and the same inode 10 is
    // kept.
    const IntakeFileID aOnOtherVolume{{(std::uint64_t{1} << 40) | 1, 10}, std::nullopt};
    const IntakeFileID aViaOtherTarget{{1, 10}, MediaFileIdentity{5, 5}};
    auto file = [](const char* name, std::optional<IntakeFileID> id) { return IdentifiedFile{name, id}; };

    struct Case {
        const char* what;
        std::vector<IdentifiedFile> files;
        std::unordered_set<IntakeFileID> known;
        std::vector<IdentifiedFile> kept;
        std::int64_t skipped;
    };
    const Case kCases[] = {
        {"empty", {}, {}, {}, 0},
        {"same identity twice keeps the first", {file("/1", a), file("/2", a)}, {}, {file("/1", a)}, 1},
        {"known identity is dropped", {file("/1", a), file("/2", b)}, {a}, {file("/2", b)}, 1},
        {"no identity is never dropped",
         {file("/1", std::nullopt), file("/2", std::nullopt)},
         {},
         {file("/1", std::nullopt), file("/2", std::nullopt)},
         0},
        {"same inode on another volume is kept",
         {file("/1", a), file("/2", aOnOtherVolume)},
         {},
         {file("/1", a), file("/2", aOnOtherVolume)},
         0},
        {"the target takes no part", {file("/1", a), file("/2", aViaOtherTarget)}, {}, {file("/1", a)}, 1},
        {"order is kept", {file("/3", b), file("/1", a), file("/2", b)}, {}, {file("/3", b), file("/1", a)}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto result = dropDuplicates(c.files, c.known);
        EXPECT_EQ(result.kept, c.kept);
        EXPECT_EQ(result.skipped, c.skipped);
    }
}

} // namespace
} // namespace kestrova::app
