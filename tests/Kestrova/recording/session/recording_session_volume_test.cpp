// A take on a small tmpfs of its own that fills up while its segments are joined, with the
// take's own join: nothing half-written is published or kept, the drive's sentence is shown,
// and once there is room again the next launch recovers the take and leaves nothing of it.
// Mounting needs root.
#include "tests/Kestrova/recording/session/session_test_support.h"

#include "Kestrova/recording/recording_texts.h"

#include "kestrova_base/scope_exit.h"

#include "presets_model/preferences.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"

namespace kestrova::app::test_support {
namespace {

class SessionOnASmallVolume : public SessionTest {
protected:
    void SetUp() override
    {
        if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
            KESTROVA_ROOT_CASE_UNAVAILABLE("a tmpfs of fixed size needs root and a private mount namespace");
        volume = dir / "volume";
        fs::create_directory(volume);
        if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=8m,mode=0700", "tmpfs", volume.string()}).exitCode != 0)
            KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a tmpfs");
        mounted = true;
        root = volume / "root";
        destination = volume / "Recordings";
        fs::create_directories(destination);
        ASSERT_TRUE(recording_folders::ensurePrivateRoot(root));
        joinForReal = true;
    }

    void TearDown() override
    {
        session.reset();
        if (mounted)
            test::runCommand({"umount", "-l", volume.string()});
    }

    // Fills the volume but for about `room` bytes; the filler's path.
    fs::path fillLeaving(std::size_t room) { return test::fillVolumeLeaving(volume, room); }

    fs::path volume;
    bool mounted = false;
};

TEST_F(SessionOnASmallVolume, AJoinThatFillsTheDriveLeavesNothingHalfWritten)
{
    // Two paused segments: the join composes them into a file of its own on the same drive.
    const fs::path clip = test::makeClip(dir / "clip.mp4", 2, false, 25, "320x240");
    RecordingSession& s = recording();
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    s.resume();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::recording));
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    const fs::path folder = s.files()->directory;
    // What the stand-in captures wrote becomes real video.
    for (const char* name : {"segment-00000.mp4", "segment-00001.mp4"})
        fs::copy_file(clip, folder / name, fs::copy_options::overwrite_existing);
    const auto before = test::folderEntries(folder);

    // Room for the join's list of segments, not for its output.
    const fs::path filler = fillLeaving(16 * 1024);
    s.stop();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(s.state().errorMessage, std::string(kLowDiskSpaceMessage));
    EXPECT_FALSE(s.state().needsStopRetry);
    EXPECT_EQ(test::folderEntries(folder), before);
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{});
    EXPECT_EQ(s.state().unfinishedTakes, std::vector{folder});
    EXPECT_EQ(s.state().recoveryDirectory, folder);

    // Room again, and the next launch.
    session.reset();
    fs::remove(filler);
    presets::Preferences store(dir / "preferences.json");
    RecordingSession& relaunched = make(RecordingSession::loadInitialState(store, root));
    ASSERT_EQ(relaunched.state().unfinishedTakes, std::vector{folder});
    relaunched.recover(folder);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << relaunched.state().errorMessage.value_or("");
    ASSERT_TRUE(relaunched.state().savedURL);
    EXPECT_EQ(test::folderEntries(destination),
              std::vector<std::string>{relaunched.state().savedURL->filename().string()});
    EXPECT_EQ(test::folderEntries(root), std::vector<std::string>{});
    EXPECT_TRUE(relaunched.state().cleanupDirectories.empty());
    EXPECT_TRUE(relaunched.state().unfinishedTakes.empty());
}

} // namespace
} // namespace kestrova::app::test_support
