// A run killed outright leaves its staging folder inside the destination; the app notes the
// destinations it converts and exports frames into and sweeps them at the next launch, taking only
// folders that a dead run of ours is proved to have made, never through a link.
#include "Kestrova/queue/conversion_job_factory.h"
#include "Kestrova/queue/frames_job.h"
#include "Kestrova/queue/staging_folder_record.h"

#include "converter_engine/made_folder_records.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/held_folder.h"
#include "kestrova_base/files/sys_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// A folder that merely looks like a staging folder: a partial file and an owner file whose
// owner is gone.
void makeLookalike(const fs::path& folder)
{
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    test::writeFile(folder / ".converting-0a1b2c3d-clip.mp4", "partial");
    EXPECT_TRUE(base::claimFolderOwnership(folder));
}

// A conversion that made its staging folder in `destination`, recorded it in `workRoot` and
// wrote its partial file, in a child process that then waits until it is killed.
class RunInAChild {
public:
    RunInAChild(const fs::path& destination, const fs::path& workRoot, const std::string& name)
    {
        int ready[2];
        int hold[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            auto parent = base::openAt(AT_FDCWD, destination.string(), O_RDONLY | O_DIRECTORY);
            auto made = parent ? base::HeldFolder::make(parent->get(), name) : std::unexpected(parent.error());
            auto record = made ? engine::recordMadeFolder(workRoot, parent->get(), *made)
                               : std::unexpected(made.error());
            if (!record)
                ::_exit(1);
            test::writeFile(destination / name / ".converting-0a1b2c3d-clip.mp4", "partial");
            (void)!::write(ready[1], "x", 1);
            char byte = 0;
            (void)!::read(hold[0], &byte, 1); // until killed
            ::_exit(1);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        char byte = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~RunInAChild()
    {
        kill();
        ::close(m_hold);
    }
    RunInAChild(const RunInAChild&) = delete;
    RunInAChild& operator=(const RunInAChild&) = delete;

    bool ready() const { return m_ready; }
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_ready = false;
};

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

TEST(StagingFolderRecord, TheLaunchSweepTakesOnlyDeadRunsProvenStagingFolders)
{
    test::TempDir dir;
    const fs::path work = dir / "work";       // the user's private work root
    const fs::path shared = dir / "shared";   // a killed run's folder beside a running one's
    const fs::path killed = dir / "killed";   // only a killed run's folder
    const fs::path unplugged = dir / "gone";  // a drive that is not there at this launch
    for (const fs::path& folder : {work, shared, killed, dir / "elsewhere"})
        fs::create_directories(folder);
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);

    RunInAChild dead(shared, work, ".kestrova-staging-0badf00d");
    RunInAChild live(shared, work, ".kestrova-staging-1234abcd");
    RunInAChild deadAlone(killed, work, ".kestrova-staging-00c0ffee");
    ASSERT_TRUE(dead.ready() && live.ready() && deadAlone.ready());
    dead.kill();
    deadAlone.kill();
    // A folder of the user's given our name, with a dead owner's file: no proof, so it stays.
    makeLookalike(shared / ".kestrova-staging-deadbee0");
    makeLookalike(shared / ".kestrova-staging-other"); // not our name
    makeLookalike(dir / "elsewhere" / ".kestrova-staging-deadbeef");
    fs::create_directory_symlink(dir / "elsewhere" / ".kestrova-staging-deadbeef", shared / ".kestrova-staging-deadbeef");

    {
        StagingFolderRecord earlierRun(dir / "staging-folders.json");
        for (const auto& folder : {shared, killed, unplugged})
            ASSERT_TRUE(earlierRun.note(folder));
    }
    StagingFolderRecord record(dir / "staging-folders.json"); // the next launch's

    EXPECT_EQ(record.sweep(std::chrono::system_clock::now(), work), 2);
    EXPECT_FALSE(fs::exists(shared / ".kestrova-staging-0badf00d"));
    EXPECT_FALSE(fs::exists(killed / ".kestrova-staging-00c0ffee"));
    EXPECT_TRUE(fs::exists(shared / ".kestrova-staging-1234abcd/.converting-0a1b2c3d-clip.mp4"));
    EXPECT_TRUE(fs::exists(shared / ".kestrova-staging-deadbee0/.converting-0a1b2c3d-clip.mp4"));
    EXPECT_TRUE(fs::exists(shared / ".kestrova-staging-other"));
    EXPECT_TRUE(fs::is_symlink(shared / ".kestrova-staging-deadbeef"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / ".kestrova-staging-deadbeef/.converting-0a1b2c3d-clip.mp4"));
    // The running conversion's folder is looked at again next time; a missing drive too.
    EXPECT_EQ(record.folders(), (std::vector<fs::path>{shared, unplugged}));

    live.kill(); // that run dies as well
    EXPECT_EQ(record.sweep(std::chrono::system_clock::now(), work), 1);
    EXPECT_FALSE(fs::exists(shared / ".kestrova-staging-1234abcd"));
    EXPECT_TRUE(fs::exists(shared / ".kestrova-staging-deadbee0/.converting-0a1b2c3d-clip.mp4"));
    EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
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
