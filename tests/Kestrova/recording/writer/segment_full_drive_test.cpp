// A segment written onto a drive that fills up while ffmpeg writes it: the segment fails with
// the drive's sentence, never ffmpeg's own words, and is not counted as finished. Mounting a
// tmpfs of fixed size needs root.
#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_texts.h"

#include "tests/Kestrova/recording/writer/segment_recording.h"
#include "tests/Kestrova/recording/writer/synthetic_media.h"
#include "tests/support/child_process_test.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::SegmentRecording;

class SegmentOnAFullDrive : public kestrova::test::ChildProcessTest {
protected:
    void SetUp() override
    {
        if (!kestrova::test::runningAsRoot() || !kestrova::test::enterPrivateMountNamespace())
            KESTROVA_ROOT_CASE_UNAVAILABLE("a tmpfs of fixed size needs root and a private mount namespace");
        volume = dir / "volume";
        fs::create_directory(volume);
        if (kestrova::test::runCommand({"mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", volume.string()})
                .exitCode
            != 0)
            KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a tmpfs");
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            kestrova::test::runCommand({"umount", "-l", volume.string()});
    }

    // Fills the volume but for about `room` bytes.
    void fillLeaving(std::size_t room) { (void)kestrova::test::fillVolumeLeaving(volume, room); }

    kestrova::test::TempDir dir;
    fs::path volume;
    bool mounted = false;
};

TEST_F(SegmentOnAFullDrive, FailsWithTheDrivesSentence)
{
    fillLeaving(8 * 1024);
    SegmentRecording recording(volume / "segment-00000.mp4", 320, 240, true, false);
    ASSERT_TRUE(recording.made()) << recording.makeFailure();
    // Three seconds of changing pictures and sound: far more than the room left.
    constexpr std::int64_t startSample = 4'800'000; // capture clock at 100 s
    int k = 0;
    for (int step = 0; step < 300 && recording.outcome().failures.empty(); ++step) {
        recording.deliver(test::toneBuffer(startSample + 480 * step, 2, 440), StreamOutputType::audio);
        for (; k / 30.0 < (step + 1) * 0.01; ++k)
            recording.deliver(test::solidFrame(MediaTime::make(3000 + k, 30), 320, 240, test::colourAt(k / 30.0)),
                              StreamOutputType::screen);
    }
    recording.requestStop(MediaTime::make(3000 + k, 30));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    const auto outcome = recording.outcome();
    ASSERT_FALSE(outcome.finished.at(0)) << "a segment ffmpeg could not write counts as finished";
    EXPECT_EQ(recordingErrorMessage(outcome.finished[0].error()), std::string(kLowDiskSpaceMessage))
        << describeRecordingFailure(outcome.finished[0].error());
}

} // namespace
} // namespace kestrova::app
