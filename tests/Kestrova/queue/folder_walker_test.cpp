// The folder walk on real trees: what it takes, what it skips, its limits, its order and
// its cancellation.
#include "Kestrova/queue/folder_walker.h"

#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Paths = std::vector<fs::path>;

// A cancel check that always answers no, for walks that must run to the end.
const CancelCheck kNeverCancelled = [] { return false; };

void touch(const fs::path& path)
{
    // O_EXCL makes a name that already exists fail the assertion, so a layout that lists one file
    // twice shows up at once instead of silently reusing it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // ASSERT in a helper returns only from touch; the failure is still recorded, but the calling
    // test goes on.
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// Leaves a Unix socket node at the path by binding to it; closing the descriptor afterwards keeps
// the node on disk.
bool makeSocketFile(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, so a path whose length equals the buffer
    // size is refused too.
    if (fd < 0 || path.native().size() >= sizeof(address.sun_path))
        return false;
    std::strcpy(address.sun_path, path.c_str());
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// 17 visible entries, of which five are videos; the rest must be skipped or counted only.
class MixedTree : public ::testing::Test {
protected:
    // Each kind of entry the walk must handle is made once: plain and hidden files, nested, hidden
    // and package folders, file and folder links, a dangling link, a device link, a FIFO and a
    // socket.
    void SetUp() override
    {
        root = dir / "root";
        outside = dir / "outside";
        fs::create_directories(root / "sub" / "deeper");
        fs::create_directories(root / ".hiddenfolder");
        fs::create_directories(root / "Photos.photoslibrary" / "originals");
        fs::create_directories(root / "Tool.APP" / "Contents");
        fs::create_directories(outside);
        for (const char* name : {"b.mp4", "A.MOV", "notes.txt", ".hidden.mp4", "sub/c.mkv", "sub/deeper/d.ts",
                                 ".hiddenfolder/inside.mp4", "Photos.photoslibrary/originals/x.mp4",
                                 "Tool.APP/Contents/y.mp4"})
            touch(root / name);
        touch(outside / "e.mp4");
        // A link to a regular video is taken under its own name, so both a.mp4 and b.mp4 are
        // expected.
        fs::create_symlink(root / "b.mp4", root / "a.mp4");
        fs::create_symlink(root / "missing.mp4", root / "dangling.mp4");
        fs::create_symlink("/dev/null", root / "device.mp4");
        // Folder links are not followed; if they were, sub's videos would appear a second time.
        fs::create_directory_symlink(root / "sub", root / "dirlink");
        fs::create_directory_symlink(root / "sub", root / "dirlink.mp4");
        // The link leads out of the tree, so e.mp4 must not appear in any result.
        fs::create_directory_symlink(outside, root / "outside");
        // Opening a FIFO for reading blocks until a writer appears, which the first test guards
        // against.
        ASSERT_EQ(::mkfifo((root / "fifo.mp4").c_str(), 0600), 0);
        ASSERT_TRUE(makeSocketFile(root / "sock.mp4"));
    }

    Paths expectedVideos() const
    {
        // The order is by code point: A (0x41) comes before a (0x61), and root files sort before
        // those under sub.
        return {root / "A.MOV", root / "a.mp4", root / "b.mp4", root / "sub/c.mkv", root / "sub/deeper/d.ts"};
    }

    // Visible entries: b.mp4, A.MOV, notes.txt, sub, c.mkv, deeper, d.ts, both packages, the six
    // links, the FIFO and the socket, which makes 17.
    static constexpr std::int64_t kVisibleEntries = 17;
    TempDir dir;
    fs::path root;
    fs::path outside;
};

TEST_F(MixedTree, TakesRegularVideoFilesOnly)
{
    // A walk that opened fifo.mp4 would block; the guard below turns that into a failure.
    auto walk = std::async(std::launch::async, [&] { return walkFolders({root}, std::nullopt, 0, kNeverCancelled); });
    // A walk still unfinished after 60 seconds is taken to be stuck opening the FIFO.
    if (walk.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A non-blocking open of the write end succeeds only while a reader waits, and it releases
        // that reader; without it, wait() and the future's destructor would hang forever.
        int unblock = ::open((root / "fifo.mp4").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        walk.wait();
        if (unblock >= 0)
            ::close(unblock);
        FAIL() << "the walk opened the FIFO named fifo.mp4";
    }
    auto result = walk.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, expectedVideos());
}

// Every real folder gets an IN_OPEN watch, so any file the walk opens, rather than only listing,
// is reported by name.
TEST_F(MixedTree, OpensDirectoriesOnly)
{
    int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    for (const auto& folder : {root, root / "sub", root / "sub/deeper", root / ".hiddenfolder",
                               root / "Photos.photoslibrary", root / "Photos.photoslibrary/originals",
                               root / "Tool.APP", root / "Tool.APP/Contents", outside})
        ASSERT_GE(::inotify_add_watch(inotify, folder.c_str(), IN_OPEN), 0) << folder;

    ASSERT_TRUE(walkFolders({root}, std::nullopt, 0, kNeverCancelled));

    std::vector<std::string> openedFiles;
    bool sawRoot = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        // The descriptor is non-blocking, so a read fails once the queue is drained, which ends
        // the loop.
        ssize_t length = ::read(inotify, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Events without IN_ISDIR are files opened inside a watched folder; an event with
            // IN_ISDIR and no name is a watched folder opening itself.
            if (!(event->mask & IN_ISDIR))
                openedFiles.push_back(event->len ? event->name : "?");
            else if (event->len == 0)
                sawRoot = true;
            // Each record is the fixed header followed by len bytes of padded name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(inotify);
    // Without this check, watches that saw nothing at all would let the empty list below pass.
    EXPECT_TRUE(sawRoot) << "the watches saw no directory being opened";
    EXPECT_EQ(openedFiles, std::vector<std::string>{});
}

// A given starting count is added to the entries the walk sees: limit − 17 plus 17 lands exactly
// on the limit and passes, and one more fails on the last entry.
TEST_F(MixedTree, CountsEveryVisibleEntryOnceAndPackagesAsOne)
{
    // Hidden entries are not counted; each package, link and special file counts as one.
    EXPECT_TRUE(walkFolders({root}, kIntakeEntryLimit - kVisibleEntries, 0, kNeverCancelled));
    EXPECT_EQ(walkFolders({root}, kIntakeEntryLimit - kVisibleEntries + 1, 0, kNeverCancelled),
              std::unexpected(FolderIntakeFailure::entryLimit));
}

TEST(WalkFolders, LimitsBeforeAndDuringTheWalk)
{
    TempDir dir;
    fs::create_directories(dir / "one");
    touch(dir / "one" / "a.mp4");
    fs::create_directories(dir / "two");
    touch(dir / "two" / "a.mp4");
    touch(dir / "two" / "b.mp4");
    fs::create_directories(dir / "empty");
    const fs::path absent = dir / "absent";

    struct Case {
        const char* what;
        Paths folders;
        std::optional<std::int64_t> entries;
        std::int64_t videos;
        std::optional<FolderIntakeFailure> failure;
    };
    // The cases treat 30,000 entries and 1,000 videos as the limits. An absent folder otherwise
    // adds nothing, so its failure proves the counts are checked first. For example, {two} with
    // 999 videos takes a.mp4 as the 1,000th and fails at b.mp4, the 1,001st.
    const Case kCases[] = {
        {"entry count past the limit fails before the disk", {absent}, 30'001, 0, FolderIntakeFailure::entryLimit},
        {"video count past the limit fails before the disk", {absent}, 0, 1'001, FolderIntakeFailure::videoLimit},
        {"entries are checked first", {absent}, 30'001, 1'001, FolderIntakeFailure::entryLimit},
        {"at the entry limit the first entry fails", {dir / "one"}, 30'000, 0, FolderIntakeFailure::entryLimit},
        {"at the entry limit an empty folder passes", {dir / "empty"}, 30'000, 0, std::nullopt},
        {"at the video limit a folder of videos fails", {dir / "one"}, 0, 1'000, FolderIntakeFailure::videoLimit},
        {"999 videos take one more", {dir / "one"}, 0, 999, std::nullopt},
        {"999 videos fail at the second", {dir / "two"}, 0, 999, FolderIntakeFailure::videoLimit},
        {"no entry count means the number of folders", {dir / "one"}, std::nullopt, 0, std::nullopt},
        {"a folder that cannot be opened contributes nothing", {absent, dir / "one"}, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto result = walkFolders(c.folders, c.entries, c.videos, kNeverCancelled);
        if (c.failure)
            EXPECT_EQ(result, std::unexpected(*c.failure));
        else
            EXPECT_TRUE(result);
    }
    // The folder count itself starts the count: 30,000 folders leave no room for an entry.
    Paths many(30'000, dir / "one");
    // With no count given, the 30,000 folders start the count at the limit, so the first entry of
    // the first folder is already past it.
    EXPECT_EQ(walkFolders(many, std::nullopt, 0, kNeverCancelled), std::unexpected(FolderIntakeFailure::entryLimit));
}

TEST(WalkFolders, KeepsFolderOrderAndSortsWithinEach)
{
    TempDir dir;
    fs::create_directories(dir / "B" / "inner");
    fs::create_directories(dir / "A");
    touch(dir / "B" / "z.mp4");
    touch(dir / "B" / "inner" / "a.mp4");
    touch(dir / "A" / "y.mp4");
    touch(dir / "A" / "b.mp4");
    auto result = walkFolders({dir / "B", dir / "A"}, std::nullopt, 0, kNeverCancelled);
    ASSERT_TRUE(result);
    // Sorting is by whole path, so B/inner/a.mp4 precedes B/z.mp4 ('i' < 'z'), while the folders
    // stay in the order they were given.
    EXPECT_EQ(*result, (Paths{dir / "B/inner/a.mp4", dir / "B/z.mp4", dir / "A/b.mp4", dir / "A/y.mp4"}));
    // A trailing slash does not change the paths returned.
    EXPECT_EQ(walkFolders({(dir / "A").string() + "/"}, std::nullopt, 0, kNeverCancelled),
              (Paths{dir / "A/b.mp4", dir / "A/y.mp4"}));
}

TEST(WalkFolders, SortsByCodePointAfterCanonicalDecomposition)
{
    TempDir dir;
    // Shuffled; NFC and NFD spellings of é are two files; U+FF21 and U+1F600 sort by code point,
    // not by UTF-16 unit; NFC é sorts before NFD ẽ only after decomposition.
    const std::vector<std::string> names = {"f.mp4",      "\U0001F600.mp4", "e\u0303.mp4", "e\u0301.mp4", "Z.mp4",
                                            "\u00e9.mp4", "E.mp4",          "\uFF21.mp4",  "e.mp4"};
    for (const auto& name : names)
        touch(dir / name);
    auto result = walkFolders({dir.path()}, std::nullopt, 0, kNeverCancelled);
    ASSERT_TRUE(result);
    Paths expected;
    // UTF-16 order would put U+1F600, whose high surrogate is below U+FF21, first; code point
    // order puts it last.
    for (const char* name : {"E.mp4", "Z.mp4", "e.mp4", "e\u0301.mp4", "\u00e9.mp4", "e\u0303.mp4", "f.mp4",
                             "\uFF21.mp4", "\U0001F600.mp4"})
        expected.push_back(dir / name);
    EXPECT_EQ(*result, expected);

    // Names that are not UTF-8 still sort, by their bytes.
    Paths mixed = {"/x/\xff.mp4", "/x/a.mp4", "/x/\xc3\xa9.mp4"};
    // Sorted in place; by bytes, the valid two-byte é comes before the lone 0xFF.
    sortByCanonicalPath(mixed);
    EXPECT_EQ(mixed, (Paths{"/x/a.mp4", "/x/\xc3\xa9.mp4", "/x/\xff.mp4"}));
}

TEST(WalkFolders, ChecksCancellationBeforeEachFolderAndEntryAndAtTheEnd)
{
    TempDir dir;
    fs::create_directories(dir / "one" / "sub");
    touch(dir / "one" / "x.mp4");
    touch(dir / "one" / "sub" / "y.mp4");
    fs::create_directories(dir / "two");
    touch(dir / "two" / "z.mp4");
    const Paths folders = {dir / "one", dir / "two"};

    int checks = 0;
    // The count of calls shows exactly where the walk consults the check.
    ASSERT_TRUE(walkFolders(folders, std::nullopt, 0, [&] {
        ++checks;
        return false;
    }));
    // Two folders, four entries, one final check.
    ASSERT_EQ(checks, 7);
    // Cancelling at each possible check in turn must end the walk as cancelled with no further
    // check made.
    for (int cancelAt = 1; cancelAt <= checks; ++cancelAt) {
        SCOPED_TRACE(cancelAt);
        int asked = 0;
        auto result = walkFolders(folders, std::nullopt, 0, [&] { return ++asked >= cancelAt; });
        EXPECT_EQ(result, std::unexpected(FolderIntakeFailure::cancelled));
        EXPECT_EQ(asked, cancelAt) << "the walk went on after it was cancelled";
    }

    // A std::stop_token and a base::CancelToken are accepted as well: unstopped they let the walk
    // finish, stopped they make it fail as cancelled.
    std::stop_source stop;
    EXPECT_TRUE(walkFolders(folders, std::nullopt, 0, stop.get_token()));
    stop.request_stop();
    EXPECT_EQ(walkFolders(folders, std::nullopt, 0, stop.get_token()),
              std::unexpected(FolderIntakeFailure::cancelled));
    base::CancelToken token;
    EXPECT_TRUE(walkFolders(folders, std::nullopt, 0, token));
    token.cancel();
    EXPECT_EQ(walkFolders(folders, std::nullopt, 0, token), std::unexpected(FolderIntakeFailure::cancelled));
}

// Two readable folders with a video each, and folders the unprivileged user cannot open.
void makeLockedTree(const fs::path& base)
{
    // Mode 0 folders cannot be listed by an unprivileged user, but root ignores the mode, hence
    // the nobody child below.
    fs::create_directories(base / "top" / "open");
    fs::create_directories(base / "top" / "locked");
    fs::create_directories(base / "lockedTop");
    touch(base / "top" / "open" / "v.mp4");
    touch(base / "top" / "w.mp4");
    touch(base / "top" / "locked" / "hidden-from-nobody.mp4");
    touch(base / "lockedTop" / "x.mp4");
    ::chmod((base / "top" / "locked").c_str(), 0);
    ::chmod((base / "lockedTop").c_str(), 0);
}

void expectLockedFoldersSkipped(const fs::path& base)
{
    // The unreadable folder is passed first, to show that it neither fails the walk nor stops the
    // next folder.
    auto result = walkFolders({base / "lockedTop", base / "top"}, std::nullopt, 0, kNeverCancelled);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Paths{base / "top/open/v.mp4", base / "top/w.mp4"}));
}

TEST(WalkFoldersAsNobody, Child)
{
    auto base = test::childVariable("KESTROVA_NOBODY_BASE");
    // The variable is set only by the parent test, so a normal run skips this one.
    if (!base)
        GTEST_SKIP() << "runs only inside WalkFolders.SkipsUnreadableFolders";
    ASSERT_EQ(::geteuid(), test::kNobodyUid);
    expectLockedFoldersSkipped(*base);
}

TEST(WalkFolders, SkipsUnreadableFolders)
{
    // Other users must be able to reach the tree, and the 0755 mode lets nobody traverse it.
    TempDir dir(TempDir::Reach::otherUsers);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    makeLockedTree(dir.path());
    // A non-root user is already refused by the locked folders, so the check runs in this process;
    // root would read them, so it runs the check as nobody instead.
    if (!test::runningAsRoot()) {
        expectLockedFoldersSkipped(dir.path());
    } else {
        auto child
            = test::runTestAsNobody("WalkFoldersAsNobody.Child", {{"KESTROVA_NOBODY_BASE", dir.path().string()}});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // A skipped child also exits 0, so the output must show that the test actually passed.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
    // Let the fixture remove what it made.
    ::chmod((dir / "top" / "locked").c_str(), 0700);
    ::chmod((dir / "lockedTop").c_str(), 0700);
}

TEST(WalkFolders, ThirtyThousandEntries)
{
    TempDir dir;
    const fs::path root = dir / "big";
    fs::create_directory(root);
    Paths videos;
    // 100 folders of 10 videos and 289 other files: 30,000 entries under the root, and the
    // root itself counts as one, so the walk fails at the last entry.
    for (int f = 0; f < 100; ++f) {
        const fs::path folder = root / ("f" + std::to_string(1000 + f));
        fs::create_directory(folder);
        for (int i = 0; i < 299; ++i) {
            const bool video = i < 10;
            // The numbers 100+i and 1000+f give fixed-width names, so creation order equals path
            // order and the videos vector is already sorted.
            const fs::path file = folder / ((video ? "v" : "n") + std::to_string(100 + i) + (video ? ".mp4" : ".dat"));
            touch(file);
            if (video)
                videos.push_back(file);
        }
    }
    EXPECT_EQ(walkFolders({root}, std::nullopt, 0, kNeverCancelled), std::unexpected(FolderIntakeFailure::entryLimit));
    // n398 is the last non-video of the last folder (i = 298); removing any one entry leaves
    // exactly 30,000.
    fs::remove(root / "f1099" / "n398.dat");
    auto result = walkFolders({root}, std::nullopt, 0, kNeverCancelled);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, videos) << "1,000 videos are within the limit, in path order";
    // One video counted beforehand makes the 1,000th found the 1,001st, which fails.
    EXPECT_EQ(walkFolders({root}, std::nullopt, 1, kNeverCancelled), std::unexpected(FolderIntakeFailure::videoLimit));
}

} // namespace
} // namespace kestrova::app
