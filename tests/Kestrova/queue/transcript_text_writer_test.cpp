// The transcript writer in temporary folders: free names, links counted as taken, and nothing
// left behind in a folder that cannot be written.
#include "Kestrova/queue/queue_texts.h"
#include "Kestrova/queue/transcript_text_writer.h"

#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Reports whether any entry in the folder carries the writer's temporary-name prefix; the tests
// call it after a write to check that no such file remains.
bool hasTemporaryFile(const fs::path& folder)
{
    for (const auto& name : test::folderEntries(folder)) {
        // An rfind that starts at position 0 can only match at the very start, so this is a prefix
        // test: a name holding the marker anywhere else does not count.
        if (name.rfind(".kestrova-transcript-", 0) == 0)
            return true;
    }
    return false;
}

TEST(TranscriptWriter, NamesAndFreeNames)
{
    // The first name carries no number, and later ones put "-N" after "transcript". The extension
    // follows the format, not the video's own extension.
    EXPECT_EQ(transcriptFileName("/v/clip.mov", TranscriptFormat::text, 1), "clip.transcript.txt");
    EXPECT_EQ(transcriptFileName("/v/clip.mov", TranscriptFormat::srt, 2), "clip.transcript-2.srt");
    EXPECT_EQ(transcriptFileName("/v/clip.mov", TranscriptFormat::vtt, 12), "clip.transcript-12.vtt");
    // The marker ".partial" goes before the video's extension in the same folder. The transcript
    // name is then built from that stem.
    EXPECT_EQ(partialNamingFile("/v/talk.mov"), fs::path("/v/talk.partial.mov"));
    EXPECT_EQ(transcriptFileName(partialNamingFile("/v/talk.mov"), TranscriptFormat::text, 1),
              "talk.partial.transcript.txt");

    // Numbers 1 and 2 are already taken, so the writer has to pick 3. Only the video's file name
    // matters: its folder "/elsewhere" is ignored, and the file goes to the folder it was given.
    test::TempDir dir;
    test::writeFile(dir / "clip.transcript.txt", "first");
    test::writeFile(dir / "clip.transcript-2.txt", "second");
    const auto written = writeTranscriptText("third", TranscriptFormat::text, dir.path(), "/elsewhere/clip.mov");
    ASSERT_EQ(written, dir / "clip.transcript-3.txt");
    EXPECT_EQ(test::readFile(*written), "third");
    EXPECT_EQ(test::readFile(dir / "clip.transcript.txt"), "first") << "nothing is replaced";
    EXPECT_FALSE(hasTemporaryFile(dir.path()));
}

TEST(TranscriptWriter, LinksCountAsTakenAndAreNeverFollowed)
{
    test::TempDir dir;
    // A dangling link still takes up the name. Writing through it would create missing-target.
    fs::create_symlink(dir / "missing-target", dir / "clip.transcript.txt");
    // This link points at an existing file, so following it would overwrite the contents of
    // victim.
    fs::create_symlink(dir / "victim", dir / "clip.transcript-2.txt");
    test::writeFile(dir / "victim", "keep");
    const auto written = writeTranscriptText("text", TranscriptFormat::text, dir.path(), "clip.mp4");
    EXPECT_EQ(written, dir / "clip.transcript-3.txt");
    EXPECT_EQ(test::readFile(dir / "victim"), "keep");
    EXPECT_FALSE(fs::exists(dir / "missing-target")) << "a dangling link is not followed";
    // A missing folder gives a failure equal to a default-built one, which holds no disk-full
    // text.
    EXPECT_EQ(writeTranscriptText("x", TranscriptFormat::text, dir / "no-such-folder", "clip.mp4"),
              std::unexpected(TranscriptTextWriteFailure{}));
}

TEST(TranscriptWriter, AFolderThatCannotBeWrittenGetsNothing)
{
    test::TempDir dir;
    const fs::path folder = dir / "shared";
    fs::create_directories(folder);
    // A returned reason means the folder could not be made read-only here, so the case is reported
    // as unavailable instead of run.
    if (auto whyNot = test::makeFolderReadOnly(folder))
        KESTROVA_ROOT_CASE_UNAVAILABLE(*whyNot);
    EXPECT_EQ(writeTranscriptText("text", TranscriptFormat::text, folder, "clip.mp4"),
              std::unexpected(TranscriptTextWriteFailure{}));
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{}) << "no temporary file is left";
    // The restriction is undone so the temporary folder can be cleaned up. As root it was a
    // read-only mount, which umount lifts; otherwise the owner gets the permissions back.
    if (test::runningAsRoot())
        test::runCommand({"umount", folder.string()});
    else
        fs::permissions(folder, fs::perms::owner_all);
}

// This runs only in the child process that AnotherUsersFolderGetsNothing starts, and it finds its
// folder through an environment variable.
TEST(TranscriptWriterAsNobody, Child)
{
    auto folder = test::childVariable("KESTROVA_NOBODY_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs only inside TranscriptWriter.AnotherUsersFolderGetsNothing";
    // If the child had not dropped to the nobody user, a failed write would prove nothing about
    // permissions.
    ASSERT_EQ(::geteuid(), test::kNobodyUid);
    EXPECT_EQ(writeTranscriptText("text", TranscriptFormat::text, *folder, "clip.mp4"),
              std::unexpected(TranscriptTextWriteFailure{}));
}

TEST(TranscriptWriter, AnotherUsersFolderGetsNothing)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root to run a case as another user";
    test::TempDir dir(test::TempDir::Reach::otherUsers);
    // With mode 0755 the nobody user can enter and list these root-owned folders but not write
    // into them.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path folder = dir / "theirs";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    auto child = test::runTestAsNobody("TranscriptWriterAsNobody.Child", {{"KESTROVA_NOBODY_FOLDER", folder.string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // A skipped child also exits with 0, so the output must show that exactly one test passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    // Root checks the folder after the child has ended.
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{}) << "no temporary file is left";
}

TEST(TranscriptWriter, AFullDiskIsNamedInTheSaveFailure)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "mounts a small tmpfs (root)";
    // The mount has to stay inside this process's own namespace so it does not show up on the
    // host.
    if (!test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("no private mount namespace");
    test::TempDir dir;
    const fs::path folder = dir / "full";
    fs::create_directories(folder);
    ASSERT_EQ(test::runCommand({"mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder.string()}).exitCode, 0);
    // dd tries to write 16 blocks of 4096 bytes (64 KiB) into a 16 KiB tmpfs, so it fills the
    // disk.
    test::runCommand({"dd", "if=/dev/zero", "of=" + (folder / "filler").string(), "bs=4096", "count=16"});
    // A 64 KiB transcript cannot fit in what is left.
    const auto written = writeTranscriptText(std::string(64 * 1024, 'x'), TranscriptFormat::text, folder, "clip.mp4");
    ASSERT_FALSE(written.has_value());
    const std::string full = "The disk is full: there is no space left in " + folder.string() + ".";
    EXPECT_EQ(written.error().diskFull, full);
    // The row keeps its own advice and adds which disk is full.
    EXPECT_EQ(transcriptWriteFailureText(kSaveFailedText, written.error()), std::string(kSaveFailedText) + " " + full);
    // A failure with no disk-full text leaves the row's message unchanged.
    EXPECT_EQ(transcriptWriteFailureText(kSaveFailedText, TranscriptTextWriteFailure{}), kSaveFailedText);
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{"filler"}) << "nothing half-written is left";
    test::runCommand({"umount", folder.string()});
}

} // namespace
} // namespace kestrova::app
