// A new transcript under a free name: the candidates, the collision rule, and the written file
// with nothing of the write left beside it.
#include "Kestrova/transcription_core/input/transcript_file.h"

#include "Kestrova/transcription_core/core/transcription_texts.h"
#include "kestrova_base/files/destination_folder.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace kestrova::transcription {
namespace {

namespace fs = std::filesystem;
const std::unexpected<TranscriptWriteFailure> kWriteFailed{TranscriptWriteFailure{}};

bool holdsTemporaryFile(const fs::path& folder)
{
    for (const auto& name : test::folderEntries(folder))
        if (name.starts_with(kTemporaryTranscriptPrefix))
            return true;
    return false;
}

TEST(TranscriptFile, CandidateNames)
{
    struct Case {
        const char* naming;
        TranscriptFormat format;
        int n;
        const char* name;
    };
    const Case cases[] = {
        {"/v/talk.mov", TranscriptFormat::text, 1, "talk.transcript.txt"},
        {"/v/talk.mov", TranscriptFormat::text, 2, "talk.transcript-2.txt"},
        {"/v/talk.mov", TranscriptFormat::srt, 1, "talk.transcript.srt"},
        {"/v/talk.mov", TranscriptFormat::vtt, 12, "talk.transcript-12.vtt"},
        {"/v/talk", TranscriptFormat::text, 1, "talk.transcript.txt"},
        {"/v/talk.partial.mov", TranscriptFormat::text, 1, "talk.partial.transcript.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriptFileName(c.naming, c.format, c.n), c.name);
    }
}

TEST(TranscriptFile, WritesUnderTheFirstFreeNameWithoutTouchingWhatIsThere)
{
    test::TempDir dir;
    test::writeFile(dir / "talk.transcript.txt", "first");
    const auto second = writeTranscriptFile("second", TranscriptFormat::text, dir.path(), "/elsewhere/talk.mov");
    ASSERT_EQ(second, dir / "talk.transcript-2.txt");
    EXPECT_EQ(test::readFile(*second), "second");
    EXPECT_EQ(test::readFile(dir / "talk.transcript.txt"), "first");

    EXPECT_EQ(writeTranscriptFile("1\n", TranscriptFormat::srt, dir.path(), "talk.mov"), dir / "talk.transcript.srt");

    // A dangling link counts as taken and is never written through.
    fs::create_symlink(dir / "planted", dir / "talk.transcript.vtt");
    EXPECT_EQ(writeTranscriptFile("WEBVTT\n", TranscriptFormat::vtt, dir.path(), "talk.mov"),
              dir / "talk.transcript-2.vtt");
    EXPECT_FALSE(fs::exists(dir / "planted"));
    EXPECT_FALSE(holdsTemporaryFile(dir.path()));

    EXPECT_EQ(writeTranscriptFile("text", TranscriptFormat::text, dir / "missing", "talk.mov"), kWriteFailed);
}

// A video whose name fills the file system's limit still gets its transcript: the video's part
// of the name gives way, ours stays whole.
TEST(TranscriptFile, ALongVideoNameStillGetsATranscript)
{
    test::TempDir dir;
    const std::string stem(250, 'v');
    test::writeFile(dir / (std::string(240, 'v') + ".transcript.txt"), "first");
    const auto written = writeTranscriptFile("words", TranscriptFormat::text, dir.path(), "/videos/" + stem + ".mov");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->filename().string(), std::string(238, 'v') + ".transcript-2.txt");
    EXPECT_EQ(test::readFile(*written), "words");
    EXPECT_FALSE(holdsTemporaryFile(dir.path()));
}

// Published beside a readable video, the transcript is as readable as the umask lets any new file be.
TEST(TranscriptFile, TheTranscriptTakesItsModeFromTheUmask)
{
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{027, 0640}}) {
        SCOPED_TRACE(c.umask);
        test::TempDir dir;
        const mode_t previous = ::umask(c.umask);
        const auto written = writeTranscriptFile("words", TranscriptFormat::text, dir.path(), "talk.mov");
        ::umask(previous); // restored before anything can end the case
        ASSERT_TRUE(written.has_value());
        struct stat st {};
        ASSERT_EQ(::lstat(written->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST(TranscriptFile, AFolderThatCannotBeWrittenGetsNothing)
{
    test::TempDir dir;
    const fs::path folder = dir / "shared";
    fs::create_directories(folder);
    if (test::runningAsRoot()) {
        if (!test::enterPrivateMountNamespace())
            KESTROVA_ROOT_CASE_UNAVAILABLE("no private mount namespace");
        ASSERT_EQ(test::runCommand({"mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder.string()}).exitCode, 0);
        // Full: the temporary file is made but its text cannot be written. The user reads that
        // the disk is full, and where.
        test::runCommand({"dd", "if=/dev/zero", "of=" + (folder / "filler").string(), "bs=4096", "count=16"});
        const auto full = writeTranscriptFile(std::string(64 * 1024, 'x'), TranscriptFormat::text, folder, "talk.mov");
        ASSERT_FALSE(full.has_value());
        EXPECT_EQ(full.error().error, TranscriptionError::Code::writeFailed);
        EXPECT_TRUE(full.error().outOfSpace);
        EXPECT_EQ(full.error().text, "The transcript couldn\u2019t be saved. The disk is full: there is no space left in "
                                         + folder.string() + ".");
        EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{"filler"});
        test::runCommand({"umount", folder.string()});
    } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(writeTranscriptFile("text", TranscriptFormat::text, folder, "talk.mov"), kWriteFailed);
        EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{});
        fs::permissions(folder, fs::perms::owner_all);
    }
}

// A job opens its folder at its start and writes into it minutes later. Anyone who may write in
// the folder above can meanwhile rename the folder away and put something else under its path;
// the transcript then goes nowhere: not into the folder the job opened, where the user will not
// look, nor into whatever the path names now.
TEST(TranscriptFile, AJobsFolderIsWrittenOnlyWhileItsPathStillNamesIt)
{
    using Change = void (*)(const fs::path& path, const fs::path& aside, const fs::path& other);
    struct Case {
        const char* name;
        bool chosenThroughLink; // the user chose a link to the folder
        Change change;
        bool written;
    };
    const Case cases[] = {
        {"unchanged", false, [](const fs::path&, const fs::path&, const fs::path&) {}, true},
        {"chosen through a link, unchanged", true, [](const fs::path&, const fs::path&, const fs::path&) {}, true},
        {"swapped for a link to another folder", false,
         [](const fs::path& path, const fs::path& aside, const fs::path& other) {
             fs::rename(path, aside);
             fs::create_directory_symlink(other, path);
         },
         false},
        {"its link pointed at another folder", true,
         [](const fs::path& path, const fs::path&, const fs::path& other) {
             fs::remove(path);
             fs::create_directory_symlink(other, path);
         },
         false},
        {"renamed away and made again", false,
         [](const fs::path& path, const fs::path& aside, const fs::path&) {
             fs::rename(path, aside);
             fs::create_directory(path);
         },
         false},
        {"renamed away", false, [](const fs::path& path, const fs::path& aside, const fs::path&) { fs::rename(path, aside); },
         false},
    };
    const TranscriptionError unavailable = TranscriptionError::Code::destinationUnavailable;
    const std::unexpected<TranscriptWriteFailure> gone{
        TranscriptWriteFailure{unavailable, std::string(texts::kDestinationUnavailable), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path team = dir / "team";
        const fs::path folder = team / "dest";
        const fs::path aside = team / "dest-aside";
        const fs::path documents = dir / "documents";
        fs::create_directories(folder);
        fs::create_directories(documents);
        test::writeFile(documents / "letter.txt", "the user's own");
        fs::path chosen = folder;
        if (c.chosenThroughLink) {
            chosen = team / "link";
            fs::create_directory_symlink(folder, chosen);
        }
        auto opened = base::DestinationFolder::open(chosen);
        ASSERT_TRUE(opened.has_value());
        c.change(chosen, aside, documents);

        const auto written = writeTranscriptFile("words", TranscriptFormat::text, *opened, "/videos/talk.mov");
        EXPECT_EQ(test::folderEntries(documents), std::vector<std::string>{"letter.txt"});
        if (c.written) {
            ASSERT_EQ(written, chosen / "talk.transcript.txt");
            EXPECT_EQ(test::readFile(folder / "talk.transcript.txt"), "words");
            continue;
        }
        EXPECT_EQ(written, gone);
        // Nothing in the folder the job opened, wherever it is now, nor at the path.
        EXPECT_EQ(test::folderEntries(fs::exists(aside) ? aside : folder), std::vector<std::string>{});
        if (fs::is_directory(chosen) && !fs::is_symlink(chosen)) {
            EXPECT_EQ(test::folderEntries(chosen), std::vector<std::string>{});
        }
    }
}

TEST(TranscriptFile, TheLaunchSweepTakesOnlyKilledWritersTemporaryTranscripts)
{
    test::TempDir dir;
    const fs::path folder = dir / "videos";
    fs::create_directories(folder);
    fs::create_directories(dir / "elsewhere");
    // A killed writer's file: nobody holds its lock any more.
    test::writeFile(folder / ".kestrova-transcript-7CFF661B", "the whole transcript");
    // A running writer's file, locked as the writer holds it.
    test::writeFile(folder / ".kestrova-transcript-0a1b2c3d", "being written");
    const int live = ::open((folder / ".kestrova-transcript-0a1b2c3d").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Not ours, or not a file of ours.
    test::writeFile(folder / ".kestrova-transcript-notours!", "x");
    test::writeFile(folder / ".kestrova-transcript-7CFF661", "x");
    test::writeFile(folder / "talk.transcript.txt", "published");
    fs::create_directory(folder / ".kestrova-transcript-DEADBEEF");
    test::writeFile(dir / "elsewhere" / "target", "someone's file");
    fs::create_symlink(dir / "elsewhere" / "target", folder / ".kestrova-transcript-00C0FFEE");

    EXPECT_EQ(removeAbandonedTemporaryTranscripts(folder), 1);
    std::set<std::string> left;
    for (const auto& name : test::folderEntries(folder))
        left.insert(name);
    EXPECT_EQ(left, (std::set<std::string>{".kestrova-transcript-0a1b2c3d", ".kestrova-transcript-notours!",
                                           ".kestrova-transcript-7CFF661", "talk.transcript.txt",
                                           ".kestrova-transcript-DEADBEEF", ".kestrova-transcript-00C0FFEE"}));
    EXPECT_EQ(test::readFile(dir / "elsewhere" / "target"), "someone's file");

    ::close(live); // that writer dies too
    EXPECT_EQ(removeAbandonedTemporaryTranscripts(folder), 1);
    EXPECT_FALSE(fs::exists(folder / ".kestrova-transcript-0a1b2c3d"));
    EXPECT_EQ(removeAbandonedTemporaryTranscripts(dir / "missing"), 0);
}

} // namespace
} // namespace kestrova::transcription
