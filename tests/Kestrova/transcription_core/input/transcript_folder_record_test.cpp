// A run killed between its temporary transcript and the claim leaves the whole text beside the
// user's files; every transcript write notes its folder, and the next launch sweeps the noted
// folders for temporary transcripts whose writer is gone.
#include "Kestrova/transcription_core/input/transcript_file.h"
#include "Kestrova/transcription_core/input/transcript_folder_record.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::transcription {
namespace {

namespace fs = std::filesystem;

TEST(TranscriptFolderRecord, NotesEachFolderOnceInAnOwnerOnlyFile)
{
    test::TempDir dir;
    const fs::path file = dir / "data" / "kestrova" / "transcript-folders";
    TranscriptFolderRecord record(file);
    EXPECT_TRUE(record.folders().empty());
    ASSERT_TRUE(record.note(dir / "a"));
    ASSERT_TRUE(record.note(dir / "b\nwith a line break" / "." / ""));
    ASSERT_TRUE(record.note(dir / "a"));
    EXPECT_FALSE(record.note("relative/folder"));
    EXPECT_EQ(record.folders(),
              (std::vector<fs::path>{dir / "a", (dir / "b\nwith a line break" / "").lexically_normal()}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    for (std::size_t i = 0; i < TranscriptFolderRecord::kMaximumFolders; ++i)
        ASSERT_TRUE(record.note(dir / ("f" + std::to_string(i))));
    auto folders = record.folders();
    ASSERT_EQ(folders.size(), TranscriptFolderRecord::kMaximumFolders);
    EXPECT_EQ(folders.front(), dir / "f0"); // the oldest went first

    // What another tool may have left in the file is dropped, never swept.
    test::writeFile(file, std::string("relative\0", 9) + (dir / "c").string() + std::string("\0/cut-off", 9));
    EXPECT_EQ(TranscriptFolderRecord(file).folders(), std::vector<fs::path>{dir / "c"});
}

TEST(TranscriptFolderRecord, EveryTranscriptWriteNotesItsFolderFirst)
{
    test::TempDir dir;
    auto record = std::make_shared<TranscriptFolderRecord>(dir / "transcript-folders");
    useTranscriptFolderRecord(record);
    fs::create_directories(dir / "videos");
    EXPECT_TRUE(writeTranscriptFile("text", TranscriptFormat::text, dir / "videos", "talk.mov").has_value());
    // A folder that cannot take the file is noted all the same: the write was on its way there.
    EXPECT_FALSE(writeTranscriptFile("text", TranscriptFormat::text, dir / "missing", "talk.mov").has_value());
    useTranscriptFolderRecord(nullptr);
    EXPECT_EQ(record->folders(), (std::vector<fs::path>{dir / "videos", dir / "missing"}));
}

TEST(TranscriptFolderRecord, TheLaunchSweepTakesOnlyKilledWritersFiles)
{
    test::TempDir dir;
    const fs::path shared = dir / "shared";  // a killed run's file beside a running one's
    const fs::path killed = dir / "killed";  // only a killed run's file
    const fs::path clean = dir / "clean";    // nothing left there
    const fs::path unplugged = dir / "gone"; // a drive that is not there at this launch
    for (const auto& folder : {shared, killed, clean})
        fs::create_directories(folder);
    test::writeFile(shared / ".kestrova-transcript-7CFF661B", "a killed run's transcript");
    test::writeFile(shared / ".kestrova-transcript-1234ABCD", "a running write");
    const int live = ::open((shared / ".kestrova-transcript-1234ABCD").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    test::writeFile(killed / ".kestrova-transcript-00C0FFEE", "another killed run's");
    {
        TranscriptFolderRecord earlierRun(dir / "transcript-folders");
        for (const auto& folder : {shared, killed, clean, unplugged})
            ASSERT_TRUE(earlierRun.note(folder));
    }
    TranscriptFolderRecord record(dir / "transcript-folders"); // the next launch's

    EXPECT_EQ(record.sweep(), 2);
    EXPECT_FALSE(fs::exists(shared / ".kestrova-transcript-7CFF661B"));
    EXPECT_FALSE(fs::exists(killed / ".kestrova-transcript-00C0FFEE"));
    EXPECT_EQ(test::readFile(shared / ".kestrova-transcript-1234ABCD"), "a running write");
    // The running write's folder is looked at again next time; a missing drive too.
    EXPECT_EQ(record.folders(), (std::vector<fs::path>{shared, unplugged}));

    ::close(live); // that run dies as well
    EXPECT_EQ(record.sweep(), 1);
    EXPECT_TRUE(test::folderEntries(shared).empty());
}

// A run killed while it checked the folder could be written leaves its probe file: the sweep
// takes it once its writer is gone, like a temporary transcript, and leaves a live one.
TEST(TranscriptFolderRecord, TheLaunchSweepTakesAKilledRunsWriteCheck)
{
    test::TempDir dir;
    const fs::path folder = dir / "folder";
    fs::create_directories(folder);
    const std::string killed = ".kestrova-write-check-6F1C2B0A-93D4-4E25-8A7B-0C1D2E3F4A5B";
    const std::string running = ".kestrova-write-check-00000000-1111-4222-8333-444444444444";
    const std::string notOurs = ".kestrova-write-check-notes";
    for (const auto& name : {killed, running, notOurs})
        test::writeFile(folder / name, "x");
    const int live = ::open((folder / running).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    TranscriptFolderRecord record(dir / "transcript-folders");
    ASSERT_TRUE(record.note(folder));

    EXPECT_EQ(record.sweep(), 1);
    EXPECT_EQ(test::folderEntries(folder), (std::vector<std::string>{running, notOurs}));
    ::close(live);
    EXPECT_EQ(record.sweep(), 1);
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{notOurs});
}

} // namespace
} // namespace kestrova::transcription
