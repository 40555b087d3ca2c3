// A run killed outright leaves its staging folder inside the destination; the app notes the
// destinations it converts and exports frames into and sweeps them at the next launch, taking only dead owners'
// folders of our own name, never through a link.
#include "Kestrova/queue/conversion_job_factory.h"
#include "Kestrova/queue/frames_job.h"
#include "Kestrova/queue/staging_folder_record.h"

#include "kestrova_base/files/folder_owner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// A staging folder with a partial file and an owner lock; the lock stays held while the
// returned descriptor lives, as a running conversion holds it.
base::UniqueFd makeStagingFolder(const fs::path& folder)
{
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    test::writeFile(folder / ".converting-0a1b2c3d-clip.mp4", "partial");
    auto lock = base::claimFolderOwnership(folder);
    EXPECT_TRUE(lock);
    return lock ? std::move(*lock) : base::UniqueFd();
}

TEST(StagingFolderRecord, NotesEachDestinationOnceInAnOwnerOnlyFile)
{
    test::TempDir dir;
    StagingFolderRecord record(dir / "data" / "kestrova" / "staging-folders.json");
    EXPECT_TRUE(record.folders().empty());
    ASSERT_TRUE(record.note(dir / "a"));
    ASSERT_TRUE(record.note(dir / "b" / "." / ""));
    ASSERT_TRUE(record.note(dir / "a"));
    EXPECT_FALSE(record.note("relative/folder"));
    EXPECT_EQ(record.folders(), (std::vector<fs::path>{dir / "a", (dir / "b" / "").lexically_normal()}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "data" / "kestrova" / "staging-folders.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    for (std::size_t i = 0; i < StagingFolderRecord::kMaximumFolders; ++i)
        ASSERT_TRUE(record.note(dir / ("f" + std::to_string(i))));
    auto folders = record.folders();
    ASSERT_EQ(folders.size(), StagingFolderRecord::kMaximumFolders);
    EXPECT_EQ(folders.front(), dir / "f0"); // the oldest went first
}

TEST(StagingFolderRecord, TheLaunchSweepTakesOnlyDeadOwnersStagingFolders)
{
    test::TempDir dir;
    const fs::path shared = dir / "shared";   // a killed run's folder beside a running one's
    const fs::path killed = dir / "killed";   // only a killed run's folder
    const fs::path unplugged = dir / "gone";  // a drive that is not there at this launch
    fs::create_directories(shared);
    fs::create_directories(killed);
    fs::create_directories(dir / "elsewhere");

    (void)makeStagingFolder(shared / ".kestrova-staging-0badf00d"); // lock dropped: its owner is gone
    auto live = makeStagingFolder(shared / ".kestrova-staging-1234abcd");
    (void)makeStagingFolder(shared / ".kestrova-staging-other");   // not our name
    (void)makeStagingFolder(dir / "elsewhere" / ".kestrova-staging-deadbeef");
    fs::create_directory_symlink(dir / "elsewhere" / ".kestrova-staging-deadbeef", shared / ".kestrova-staging-deadbeef");
    (void)makeStagingFolder(killed / ".kestrova-staging-00c0ffee");

    {
        StagingFolderRecord earlierRun(dir / "staging-folders.json");
        for (const auto& folder : {shared, killed, unplugged})
            ASSERT_TRUE(earlierRun.note(folder));
    }
    StagingFolderRecord record(dir / "staging-folders.json"); // the next launch's

    EXPECT_EQ(record.sweep(std::chrono::system_clock::now()), 2);
    EXPECT_FALSE(fs::exists(shared / ".kestrova-staging-0badf00d"));
    EXPECT_FALSE(fs::exists(killed / ".kestrova-staging-00c0ffee"));
    EXPECT_TRUE(fs::exists(shared / ".kestrova-staging-1234abcd/.converting-0a1b2c3d-clip.mp4"));
    EXPECT_TRUE(fs::exists(shared / ".kestrova-staging-other"));
    EXPECT_TRUE(fs::is_symlink(shared / ".kestrova-staging-deadbeef"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / ".kestrova-staging-deadbeef/.converting-0a1b2c3d-clip.mp4"));
    // The running conversion's folder is looked at again next time; a missing drive too.
    EXPECT_EQ(record.folders(), (std::vector<fs::path>{shared, unplugged}));

    live.reset(); // that run dies as well
    EXPECT_EQ(record.sweep(std::chrono::system_clock::now()), 1);
    EXPECT_FALSE(fs::exists(shared / ".kestrova-staging-1234abcd"));
}

// The app's factory notes the destination before the engine may stage there, whatever the
// run's outcome.
TEST(StagingFolderRecord, TheEngineFactoryNotesTheDestinationBeforeTheRun)
{
    test::TempDir dir;
    auto record = std::make_shared<StagingFolderRecord>(dir / "staging-folders.json");
    EngineConversionJobFactory factory(record);
    fs::create_directories(dir / "out");
    auto job = factory.makeJob({dir / "missing.mp4", engine::MediaTask::convert(engine::Preset::mp4H264()), engine::Tools{},
                                dir / "out", engine::EncoderCapabilityPolicy{}, std::nullopt, dir / "work"});
    EXPECT_TRUE(record->folders().empty()); // making a job does no work
    EXPECT_FALSE(job->run({}));
    EXPECT_EQ(record->folders(), std::vector<fs::path>{dir / "out"});
}

TEST(StagingFolderRecord, TheEngineFramesFactoryNotesTheDestinationBeforeTheRun)
{
    test::TempDir dir;
    auto record = std::make_shared<StagingFolderRecord>(dir / "staging-folders.json");
    EngineFramesJobFactory factory(record);
    fs::create_directories(dir / "frames");
    auto job = factory.makeJob({.source = dir / "missing.mp4", .outputFolder = dir / "frames", .workRootOverride = dir / "work"});
    EXPECT_TRUE(record->folders().empty()); // making a job does no work
    EXPECT_FALSE(job->run({}));
    EXPECT_EQ(record->folders(), std::vector<fs::path>{dir / "frames"});
}

} // namespace
} // namespace kestrova::app
