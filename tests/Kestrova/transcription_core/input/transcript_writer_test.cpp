// The exclusive claim and the folder's write check on real file systems: nothing already there
// is replaced, a claim across file systems fails, and no probe file is ever left.
#include "Kestrova/transcription_core/input/transcript_writer.h"

#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::transcription {
namespace {

namespace fs = std::filesystem;
using ClaimResult = TranscriptWriter::ClaimResult;
// Built from the code alone, so the checks below hold that a removed folder, a plain file, a
// read-only folder and a full volume all report the same destination error.
const std::unexpected<TranscriptionError> kUnavailable{TranscriptionError(TranscriptionError::Code::destinationUnavailable)};

// Mounts a fresh file system of `type` at `folder` inside this test's private mount namespace.
bool mountPrivately(const std::string& type, const std::string& options, const fs::path& folder)
{
    // The mount needs root and a mount namespace of this test's own, so that other processes never
    // see it; a false return lets the caller mark the case as unavailable rather than failed.
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        return false;
    fs::create_directories(folder);
    // The type is passed as the device name as well; success is judged only by mount's exit code.
    return test::runCommand({"mount", "-t", type, "-o", options, type, folder.string()}).exitCode == 0;
}

TEST(TranscriptWriter, AClaimTakesAFreeNameAndNothingElse)
{
    test::TempDir dir;
    test::writeFile(dir / "temp", "transcript");
    // A successful claim moves the bytes to the final name, and the temporary name is gone
    // afterwards.
    EXPECT_EQ(TranscriptWriter::claim(dir / "temp", dir / "talk.transcript.txt"), ClaimResult::ok);
    EXPECT_EQ(test::readFile(dir / "talk.transcript.txt"), "transcript");
    EXPECT_FALSE(fs::exists(dir / "temp"));
    // An empty or missing temporary path gives failed, not exists: exists is kept for a final name
    // that is already taken.
    EXPECT_EQ(TranscriptWriter::claim("", dir / "x.txt"), ClaimResult::failed);
    EXPECT_EQ(TranscriptWriter::claim(dir / "gone", dir / "x.txt"), ClaimResult::failed);

    // A file, a folder and a dangling link at the final name: both sides stay as they were.
    test::writeFile(dir / "file.txt", "theirs");
    fs::create_directory(dir / "folder.txt");
    fs::create_symlink(dir / "nowhere", dir / "link.txt");
    // Each kind of taken name must give exists and leave the temporary file with its text, so the
    // caller still holds it.
    for (const char* taken : {"file.txt", "folder.txt", "link.txt"}) {
        SCOPED_TRACE(taken);
        test::writeFile(dir / "temp", "transcript");
        EXPECT_EQ(TranscriptWriter::claim(dir / "temp", dir / taken), ClaimResult::exists);
        EXPECT_EQ(test::readFile(dir / "temp"), "transcript");
    }
    EXPECT_EQ(test::readFile(dir / "file.txt"), "theirs");
    // The folder stays empty: the claim did not move the file into it.
    EXPECT_EQ(test::folderEntries(dir / "folder.txt"), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    // Had the claim followed the dangling link, its target would now exist.
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "the link is never followed";
}

TEST(TranscriptWriter, AClaimAcrossFileSystemsFails)
{
    test::TempDir dir;
    const fs::path other = dir / "tmpfs";
    if (!mountPrivately("tmpfs", "size=1m", other))
        KESTROVA_ROOT_CASE_UNAVAILABLE("no private tmpfs mount");
    struct stat onDisk {};
    struct stat onTmpfs {};
    ASSERT_EQ(::stat(dir.path().c_str(), &onDisk), 0);
    ASSERT_EQ(::stat(other.c_str(), &onTmpfs), 0);
    // The device numbers must differ, or this case would not cross file systems at all.
    ASSERT_NE(onDisk.st_dev, onTmpfs.st_dev);

    test::writeFile(other / "temp", "transcript");
    // Across file systems the claim reports failed rather than exists, and the final name never
    // appears while the source keeps its text.
    EXPECT_EQ(TranscriptWriter::claim(other / "temp", dir / "talk.transcript.txt"), ClaimResult::failed);
    EXPECT_EQ(test::readFile(other / "temp"), "transcript");
    EXPECT_FALSE(fs::exists(dir / "talk.transcript.txt"));
    test::runCommand({"umount", other.string()});
}

TEST(TranscriptWriter, TheWriteCheckLeavesNothingBehind)
{
    test::TempDir dir;
    fs::create_directory(dir / "out");
    EXPECT_TRUE(TranscriptWriter::probeWritable(dir / "out").has_value());
    fs::create_directory_symlink(dir / "out", dir / "linked");
    // The folder given through a link is checked as the folder it points to.
    EXPECT_TRUE(TranscriptWriter::probeWritable(dir / "linked").has_value()) << "a linked folder is fine";
    // Probing through both names leaves the real folder empty.
    EXPECT_EQ(test::folderEntries(dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(TranscriptWriter::probeWritable(dir / "removed"), kUnavailable);
    test::writeFile(dir / "file", "");
    // A plain file where a folder is expected gives the same error as a missing folder.
    EXPECT_EQ(TranscriptWriter::probeWritable(dir / "file"), kUnavailable);
}

TEST(TranscriptWriter, AReadOnlyFolderIsUnavailable)
{
    test::TempDir dir;
    const fs::path folder = dir / "shared";
    fs::create_directories(folder);
    // makeFolderReadOnly returns a reason only when it cannot make the folder read-only.
    if (auto whyNot = test::makeFolderReadOnly(folder))
        KESTROVA_ROOT_CASE_UNAVAILABLE(*whyNot);
    EXPECT_EQ(TranscriptWriter::probeWritable(folder), kUnavailable);
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{}) << "no probe file is left";
    // The read-only state is undone so the temporary folder can be removed: as root by unmounting,
    // otherwise by giving the owner full rights back.
    if (test::runningAsRoot())
        test::runCommand({"umount", folder.string()});
    else
        fs::permissions(folder, fs::perms::owner_all);
}

TEST(TranscriptWriter, AFullVolumeIsUnavailable)
{
    test::TempDir dir;
    const fs::path folder = dir / "full";
    if (!mountPrivately("tmpfs", "size=64k", folder))
        KESTROVA_ROOT_CASE_UNAVAILABLE("no private tmpfs mount");
    // 64 blocks of 4096 bytes are 262,144 bytes, far more than the 64k volume holds, so dd fills
    // it and stops; its exit code is not checked.
    test::runCommand({"dd", "if=/dev/zero", "of=" + (folder / "filler").string(), "bs=4096", "count=64"});
    EXPECT_EQ(TranscriptWriter::probeWritable(folder), kUnavailable);
    // Only the filler remains, so the failed probe left no file of its own.
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{"filler"});
    test::runCommand({"umount", folder.string()});
}

TEST(TranscriptWriter, RemovingATemporaryFileNeverFollowsALink)
{
    test::TempDir dir;
    test::writeFile(dir / "target", "keep");
    // A link carrying a temporary transcript's name, pointing at a file that must survive.
    fs::create_symlink(dir / "target", dir / ".kestrova-transcript-1A2B3C4D");
    // Removing it succeeds and takes the link itself, leaving the target's text intact.
    EXPECT_TRUE(removeTranscriptFile(dir / ".kestrova-transcript-1A2B3C4D").has_value());
    EXPECT_EQ(test::readFile(dir / "target"), "keep");
    // A missing file is reported with its errno, here ENOENT, rather than as success.
    EXPECT_EQ(removeTranscriptFile(dir / "missing").error().code, ENOENT);
}

} // namespace
} // namespace kestrova::transcription
