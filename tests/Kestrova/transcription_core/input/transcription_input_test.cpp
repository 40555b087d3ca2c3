// The pinned source: what opens, the process-wide cap, the private copy, and every way the file
// can change under it, each leaving no copy behind and the input released.
#include "Kestrova/transcription_core/input/transcription_input.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>

namespace kestrova::transcription {
namespace {

namespace fs = std::filesystem;
using Code = TranscriptionError::Code;

// Byte i is i*7 plus i/251, kept to the low byte, so the sequence shifts every 251 bytes: i = 251
// gives 1758 & 0xFF = 222, not 1757 & 0xFF = 221. A block copied to the wrong offset therefore
// does not match.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Snapshots taken before and after an open are compared to find the one descriptor the input adds.
std::set<int> openDescriptors()
{
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

class TranscriptionInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The work folder is made owner-only, like the private copies written into it.
        fs::create_directory(work);
        ::chmod(work.c_str(), 0700);
        test::writeFile(source, pattern(200'000));
    }

    std::shared_ptr<TranscriptionInput> openSource()
    {
        auto opened = TranscriptionInput::open(source);
        EXPECT_TRUE(opened.has_value());
        // On failure the test is already marked failed and callers get nullptr.
        return opened.value_or(nullptr);
    }

    test::TempDir dir;
    fs::path source = dir / "talk.mov";
    fs::path work = dir / "work";
    // Shared by the cases; the cancellation case cancels this one and uses a fresh control
    // afterwards.
    TranscriptionControl control;
};

TEST_F(TranscriptionInputTest, OpensOnlyRegularFilesAndKeepsTheCountRight)
{
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A folder, a FIFO, a device, a missing file and a relative path are each refused the same
    // way.
    const std::vector<fs::path> refused = {dir / "folder", dir / "fifo", "/dev/null", dir / "missing.mov",
                                           "relative/talk.mov"};
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(TranscriptionInput::open(path), std::unexpected(TranscriptionError(Code::sourceUnreadable)));
        // A refused open takes no slot in the process-wide count.
        EXPECT_EQ(TranscriptionInput::openCount(), 0);
    }

    const auto before = openDescriptors();
    auto input = openSource();
    ASSERT_TRUE(input);
    EXPECT_EQ(TranscriptionInput::openCount(), 1);
    std::vector<int> added;
    for (int fd : openDescriptors())
        if (!before.contains(fd))
            added.push_back(fd);
    ASSERT_EQ(added.size(), 1u);
    // Exactly one descriptor is added, and it carries close-on-exec.
    EXPECT_NE(::fcntl(added[0], F_GETFD) & FD_CLOEXEC, 0) << "children started meanwhile must not inherit it";

    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    // The identity is the device and inode that stat reports for the same path.
    EXPECT_EQ(input->identity(), (MediaFileIdentity{static_cast<std::uint64_t>(st.st_dev), st.st_ino}));
    EXPECT_EQ(input->stamp().size, 200'000);
    EXPECT_EQ(input->filename(), "talk.mov");

    input->release();
    // A second release does nothing: the count stays at 0 and the descriptor set matches the one
    // taken before the open.
    input->release();
    EXPECT_EQ(TranscriptionInput::openCount(), 0);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(TranscriptionInputTest, The65thOpenInputIsRefusedUntilOneIsReleased)
{
    std::vector<std::shared_ptr<TranscriptionInput>> inputs;
    // kMaxOpenInputs is 64, as the count checks below show.
    for (int i = 0; i < TranscriptionInput::kMaxOpenInputs; ++i)
        inputs.push_back(openSource());
    // The open past the cap is refused with sourceQueueFull and takes no slot, so the count stays
    // 64.
    EXPECT_EQ(TranscriptionInput::open(source), std::unexpected(TranscriptionError(Code::sourceQueueFull)));
    EXPECT_EQ(TranscriptionInput::openCount(), 64);

    // An explicit release frees the slot even while the pointer is still held.
    inputs.back()->release();
    auto again = TranscriptionInput::open(source);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(TranscriptionInput::openCount(), 64);
    inputs.clear();
    // again is the expected value, so this resets the pointer inside it; once the vector is
    // cleared too, no reference remains and the count falls to 0.
    again->reset();
    EXPECT_EQ(TranscriptionInput::openCount(), 0) << "dropping the last reference closes the input";
}

TEST_F(TranscriptionInputTest, CopiesTheStampedFileOnceIntoAPrivateFile)
{
    auto input = openSource();
    auto copy = input->makePrivateCopy(work, control, std::nullopt);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    // The copy takes the source's file name inside the work folder.
    EXPECT_EQ(*copy, work / "talk.mov");
    EXPECT_EQ(test::readFile(*copy), test::readFile(source));
    struct stat st {};
    ASSERT_EQ(::lstat(copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(TranscriptionInput::openCount(), 0) << "the copy consumes the input";
    // The consumed input cannot be copied a second time and reports sourceUnreadable.
    EXPECT_EQ(input->makePrivateCopy(dir / "other", control, std::nullopt),
              std::unexpected(TranscriptionError(Code::sourceUnreadable)));

    // An empty source is opened and copied like any other, giving an empty copy.
    test::writeFile(dir / "empty.mov", "");
    auto empty = TranscriptionInput::open(dir / "empty.mov");
    ASSERT_TRUE(empty.has_value());
    auto emptyCopy = (*empty)->makePrivateCopy(work, control, std::nullopt);
    ASSERT_TRUE(emptyCopy.has_value());
    EXPECT_EQ(test::readFile(*emptyCopy), "");
}

TEST_F(TranscriptionInputTest, AChangedSourceIsRefusedAndLeavesNoCopy)
{
    const std::string original = test::readFile(source);
    struct Case {
        const char* name;
        std::function<void()> beforeCopy;      // between open and copy
        std::function<void()> afterFirstBlock; // from the copy's check, once a block is copied
    };
    // Each case must end in sourceChanged: a change of dates alone, bytes added, or the file cut
    // short during the copy.
    const std::vector<Case> cases = {
        {"touched, same bytes",
         [&] {
             // Access and modification times are set back to a fixed old value while the bytes
             // stay the same.
             const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
         },
         {}},
        {"appended to by another process during the copy", {},
         [&] { test::runCommand({"sh", "-c", "printf x >> \"$0\"", source.string()}); }},
        {"cut short during the copy", {}, [&] { ASSERT_EQ(::truncate(source.c_str(), 100), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(source, original);
        auto input = openSource();
        if (c.beforeCopy)
            c.beforeCopy();
        int checks = 0;
        // The callback runs at each check the copy makes; going by the case's field comments, the
        // third call falls after the first block has been copied.
        auto result = input->makePrivateCopy(work, control, std::nullopt, [&] {
            if (++checks == 3 && c.afterFirstBlock)
                c.afterFirstBlock();
        });
        EXPECT_EQ(result, std::unexpected(TranscriptionError(Code::sourceChanged)));
        // A refused copy leaves no partial file and releases the input.
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{}) << "no partial copy";
        EXPECT_EQ(TranscriptionInput::openCount(), 0);
    }
}

TEST_F(TranscriptionInputTest, AReleaseThatMustNotWaitLeavesARunningCopyAlone)
{
    auto input = openSource();
    int checks = 0;
    // released starts true, so false below shows that tryRelease really ran and declined.
    bool released = true;
    auto copy = input->makePrivateCopy(work, control, std::nullopt, [&] {
        if (++checks == 3)
            released = input->tryRelease();
    });
    EXPECT_FALSE(released);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(test::readFile(*copy), test::readFile(source));
    // The copy's end already closed the input, so a later tryRelease succeeds.
    EXPECT_TRUE(input->tryRelease()) << "closed by the copy's end";
    EXPECT_EQ(TranscriptionInput::openCount(), 0);
}

TEST_F(TranscriptionInputTest, CancellationStopsTheCopyWithNothingLeft)
{
    auto early = openSource();
    // Cancelled before the copy starts: the copy reports cancelled and the input is still
    // released.
    control.cancel();
    EXPECT_EQ(early->makePrivateCopy(work, control, std::nullopt),
              std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(TranscriptionInput::openCount(), 0);

    TranscriptionControl running;
    auto input = openSource();
    int checks = 0;
    auto result = input->makePrivateCopy(work, running, std::nullopt, [&] {
        // A cancellation thrown from inside a check becomes a cancelled result, with the partial
        // copy removed.
        if (++checks == 3)
            throw TranscriptionError(Code::cancelled);
    });
    EXPECT_EQ(result, std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
    EXPECT_EQ(TranscriptionInput::openCount(), 0);
}

TEST_F(TranscriptionInputTest, TheVideoLimitPassesItsOwnSizeAndRefusesOneByteMore)
{
    // 104,857,600 bytes is 100 × 1024 × 1024.
    constexpr std::int64_t kLimit = 104'857'600;
    for (std::int64_t size : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(size);
        fs::remove_all(work);
        fs::create_directory(work);
        const fs::path sparse = dir / "sparse.mov";
        { std::ofstream(sparse).close(); }
        ASSERT_EQ(::truncate(sparse.c_str(), size), 0);
        auto input = TranscriptionInput::open(sparse);
        ASSERT_TRUE(input.has_value());
        // A file of exactly the limit is copied in full; one byte more gives oversizeVideo and
        // leaves the work folder empty.
        auto copy = (*input)->makePrivateCopy(work, control, kLimit);
        if (size == kLimit) {
            ASSERT_TRUE(copy.has_value()) << copy.error();
            EXPECT_EQ(fs::file_size(*copy), static_cast<std::uintmax_t>(kLimit));
        } else {
            EXPECT_EQ(copy, std::unexpected(TranscriptionError(Code::oversizeVideo)));
            EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
        }
        EXPECT_EQ(TranscriptionInput::openCount(), 0);
    }
}

TEST_F(TranscriptionInputTest, ANameTakenInTheWorkFolderIsNeverFollowedOrReplaced)
{
    test::writeFile(dir / "victim", "keep");
    // Whether the name is a plain file or a link, the copy fails with sourcePreparationFailed and
    // writes through neither.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        fs::remove_all(work);
        fs::create_directory(work);
        if (link)
            fs::create_symlink(dir / "victim", work / "talk.mov");
        else
            test::writeFile(work / "talk.mov", "theirs");
        auto input = openSource();
        EXPECT_EQ(input->makePrivateCopy(work, control, std::nullopt),
                  std::unexpected(TranscriptionError(Code::sourcePreparationFailed)));
        EXPECT_EQ(test::readFile(dir / "victim"), "keep");
        if (!link) {
            EXPECT_EQ(test::readFile(work / "talk.mov"), "theirs");
        }
        EXPECT_EQ(TranscriptionInput::openCount(), 0);
    }
}

// The data path on its own: the kernel's copy, the plain loop it falls back to (from the
// start or part-way), short copies, and a source changed between two steps of each.
TEST_F(TranscriptionInputTest, EveryCopyPathCopiesExactlyTheStampedFileOrNoticesTheChange)
{
    // Passes each step straight to the kernel's copy.
    const auto kernel = [](int from, int to, std::size_t bytes) { return base::copyFileRange(from, to, bytes); };
    // Builds a copier that fails with the given errno on every call.
    const auto refusing = [](int code) {
        return [code](int, int, std::size_t) -> base::SysResult<std::size_t> {
            return base::sysFailure("copy_file_range", code);
        };
    };
    struct Copier {
        const char* name;
        std::function<RangeCopy()> make; // fresh per run: some count their calls
    };
    // Each copier that refuses must still yield an exact copy in the unchanged case, so these four
    // errors lead to the plain loop rather than a failure.
    const std::vector<Copier> copiers = {
        {"copy_file_range", [&] { return RangeCopy(kernel); }},
        {"EXDEV at once", [&] { return RangeCopy(refusing(EXDEV)); }},
        {"ENOSYS at once", [&] { return RangeCopy(refusing(ENOSYS)); }},
        {"EOPNOTSUPP at once", [&] { return RangeCopy(refusing(EOPNOTSUPP)); }},
        {"EINVAL at once", [&] { return RangeCopy(refusing(EINVAL)); }},
        {"EXDEV after a part",
         [&] {
             // The first call copies at most 70,001 bytes and later calls fail with EXDEV, so the
             // plain loop must carry on from that offset.
             return RangeCopy([&, calls = 0](int from, int to, std::size_t bytes) mutable {
                 if (++calls > 1)
                     return refusing(EXDEV)(from, to, bytes);
                 return kernel(from, to, std::min<std::size_t>(bytes, 70'001));
             });
         }},
        {"short copies", [&] { return RangeCopy([&](int from, int to, std::size_t bytes) {
             // Each step copies at most 40,961 bytes, so the copy must keep calling until the
             // whole length is done.
             return kernel(from, to, std::min<std::size_t>(bytes, 40'961));
         }); }},
    };
    struct Change {
        const char* name;
        std::function<void()> apply; // after the first step
        std::optional<Code> expected;
    };
    const std::vector<Change> changes = {
        {"unchanged", {}, std::nullopt},
        {"appended to", [&] { test::runCommand({"sh", "-c", "printf x >> \"$0\"", source.string()}); },
         Code::sourceChanged},
        {"cut short", [&] { ASSERT_EQ(::truncate(source.c_str(), 100'000), 0); }, Code::sourceChanged},
        {"rewritten in place with other dates",
         [&] {
             const int fd = ::open(source.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "zz", 2, 5), 2);
             ::close(fd);
             // The size stays the same and the modification time goes back, yet the copy must
             // still notice the change.
             const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
         },
         Code::sourceChanged},
    };
    // Longer than one kernel step, so that every change lands between two steps.
    const std::string original = pattern(TranscriptionInput::kCopyRangeBytes + 300'007);
    // The source is kCopyRangeBytes + 300,007 bytes long, so even a full kernel step leaves data
    // for a later one.
    for (const auto& copier : copiers) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(copier.name) + ", " + change.name);
            test::writeFile(source, original);
            fs::remove(work / "copy");
            // Fresh descriptors each run; the identity comes from fstat on the open source
            // descriptor.
            const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(from, 0);
            struct stat st {};
            ASSERT_EQ(::fstat(from, &st), 0);
            // O_EXCL needs the earlier removal of the previous run's copy.
            const int to = ::open((work / "copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(to, 0);
            int steps = 0;
            auto result = copyPinnedData(
                from, to, base::SourceIdentity::fromStat(st),
                [&]() -> std::optional<TranscriptionError> {
                    // The change is applied at the second check, after a step has already copied
                    // data.
                    if (++steps == 2 && change.apply)
                        change.apply();
                    return std::nullopt;
                },
                copier.make());
            ::close(from);
            ::close(to);
            // More than two checks shows the copy went on after the change rather than ending
            // first.
            EXPECT_GT(steps, 2);
            if (change.expected) {
                EXPECT_EQ(result, std::unexpected(TranscriptionError(*change.expected)));
            } else {
                ASSERT_TRUE(result.has_value()) << result.error();
                // Compared with == so that a failure prints the message, not both large strings.
                EXPECT_TRUE(test::readFile(work / "copy") == original) << "the copy differs";
            }
        }
    }
}

TEST_F(TranscriptionInputTest, ACopyThatCannotBeWrittenOrReadSaysWhich)
{
    const std::string original = pattern(300'000);
    test::writeFile(source, original);
    struct Case {
        const char* name;
        int code;
        Code expected;
    };
    // A full volume or an exceeded quota counts against the copy's side, while a read error counts
    // against the source.
    const Case cases[] = {
        {"the copy's volume is full", ENOSPC, Code::sourcePreparationFailed},
        {"over quota", EDQUOT, Code::sourcePreparationFailed},
        {"the source cannot be read", EIO, Code::sourceUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work / "copy");
        const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ASSERT_EQ(::fstat(from, &st), 0);
        const int to = ::open((work / "copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // An empty check callback is accepted; the copier fails on its first call with the case's
        // errno.
        auto result = copyPinnedData(from, to, base::SourceIdentity::fromStat(st), {},
                                     [&](int, int, std::size_t) -> base::SysResult<std::size_t> {
                                         return base::sysFailure("copy_file_range", c.code);
                                     });
        ::close(from);
        ::close(to);
        EXPECT_EQ(result, std::unexpected(TranscriptionError(c.expected)));
    }
}

} // namespace
} // namespace kestrova::transcription
