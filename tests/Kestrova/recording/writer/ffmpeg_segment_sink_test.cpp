#include "Kestrova/recording/writer/ffmpeg_segment_sink.h"

#include "Kestrova/recording/writer/bgra_to_i420.h"
#include "tests/Kestrova/recording/writer/segment_recording.h"
#include "tests/Kestrova/recording/writer/synthetic_media.h"
#include "tests/support/child_process_test.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace kestrova::app {
namespace {

using kestrova::test::childProcesses;
using kestrova::test::runCommand;
using test::SegmentRecording;

constexpr std::int64_t kStartSample = 4'800'000; // capture clock at 100 s
constexpr std::int64_t kStartFrame = 3000;       // 100 s at 30 fps

MediaTime frameTime(int k) { return MediaTime::make(kStartFrame + k, 30); }
double frameOffset(int k) { return k / 30.0; }

nlohmann::json probe(const std::filesystem::path& file, const std::vector<std::string>& extra)
{
    std::vector<std::string> argv{(kestrova::test::helpersDir() / "ffprobe").string(), "-v", "error", "-of", "json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("file:" + file.string());
    auto out = runCommand(argv);
    EXPECT_EQ(out.exitCode, 0) << out.output;
    return nlohmann::json::parse(out.output, nullptr, false);
}

// The picture's centre at `seconds` into the file, as RGB.
test::Rgb pixelAt(const std::filesystem::path& file, double seconds, const std::filesystem::path& scratch)
{
    auto out = runCommand({(kestrova::test::helpersDir() / "ffmpeg").string(), "-v", "error", "-y", "-ss",
                           std::to_string(seconds), "-i", "file:" + file.string(), "-frames:v", "1", "-vf",
                           "crop=2:2", "-f", "rawvideo", "-pix_fmt", "rgb24", "file:" + scratch.string()});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    std::ifstream in(scratch, std::ios::binary);
    unsigned char rgb[3] = {};
    in.read(reinterpret_cast<char*>(rgb), 3);
    return {rgb[0], rgb[1], rgb[2]};
}

class FfmpegSegmentSinkTest : public kestrova::test::ChildProcessTest {
protected:
    // Frames k (at 30 fps from 100 s) for which `include(k)` holds, with system audio and the
    // microphone in 10 ms buffers, up to `seconds`; the stop is requested at `stopSeconds`.
    void record(SegmentRecording& recording, double seconds, double stopSeconds, const std::function<bool(int)>& include,
                bool withAudio)
    {
        int k = 0;
        bool stopped = false;
        for (int step = 0; step * 0.01 < seconds; ++step) {
            const double until = (step + 1) * 0.01;
            if (!stopped && step * 0.01 >= stopSeconds) {
                recording.requestStop(MediaTime::fromSeconds(100 + stopSeconds, 1000));
                stopped = true;
            }
            if (withAudio) {
                recording.deliver(test::toneBuffer(kStartSample + 480 * step, 2, 440), StreamOutputType::audio);
                recording.deliver(test::toneBuffer(kStartSample + 480 * step, 1, 660), StreamOutputType::microphone);
            }
            for (; frameOffset(k) < until - 1e-9; ++k)
                if (include(k))
                    recording.deliver(test::solidFrame(frameTime(k), 320, 240, test::colourAt(frameOffset(k))),
                                      StreamOutputType::screen);
        }
    }

    kestrova::test::TempDir dir;
};

TEST_F(FfmpegSegmentSinkTest, SyntheticCaptureBecomesAPlayableSegment)
{
    const auto file = dir / "segment-00001.mp4";
    {
        SegmentRecording recording(file, 320, 240, true, true);
        ASSERT_TRUE(recording.made()) << recording.makeFailure();
        // 30 fps with a one-second gap, the stop 3 s after time zero (which the audio puts at 0.2 s).
        record(recording, 3.3, 3.2, [](int k) { return frameOffset(k) < 1.0 || frameOffset(k) >= 2.0; }, true);
        recording.finish();
        ASSERT_TRUE(recording.waitForFinished());
        const auto outcome = recording.outcome();
        EXPECT_EQ(outcome.failures, std::vector<std::string>{});
        ASSERT_EQ(outcome.started, std::vector<MediaTime>{MediaTime::fromSeconds(100.2, 1000)});
        ASSERT_TRUE(outcome.finished[0]) << describeRecordingFailure(outcome.finished[0].error());
        EXPECT_NEAR(*outcome.finished[0], 3.0, 1e-9);
        EXPECT_LE(recording.sink().backlog().peakQueuedVideo, MediaTime::make(2, 1));
    }
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto info = probe(file, {"-show_streams"});
    ASSERT_EQ(info["streams"].size(), 3u) << info.dump();
    const auto& video = info["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["time_base"], "1/600");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_transfer"], "bt709");
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), 3.0, 1.0 / 600);
    struct AudioCase {
        std::size_t index;
        int channels;
    };
    for (auto c : {AudioCase{1, 2}, AudioCase{2, 1}}) {
        SCOPED_TRACE(c.index);
        const auto& audio = info["streams"][c.index];
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_EQ(audio["channels"], c.channels);
        // The warm-up before time zero and what came after the stop are cut off.
        EXPECT_NEAR(std::stod(audio["duration"].get<std::string>()), 3.0, 0.03);
    }

    // The gap stays a gap: one frame is shown for the whole second.
    const auto packets = probe(file, {"-select_streams", "v:0", "-show_entries", "packet=pts_time"});
    std::vector<double> times;
    for (const auto& packet : packets["packets"])
        times.push_back(std::stod(packet["pts_time"].get<std::string>()));
    std::sort(times.begin(), times.end()); // packets come in decoding order
    double longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.back(), 3.0 - 1.0 / 600, 1e-6); // the last picture held for one tick
    EXPECT_NEAR(longest, 2.0 - 29.0 / 30, 1.0 / 600);

    struct PictureCase {
        double seconds;
        test::Rgb colour;
    };
    // The first picture at or after the time, and the capture time it came from.
    const PictureCase pictures[] = {{0.25, test::colourAt(0.4667)}, {2.5, test::colourAt(2.7)}};
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.seconds);
        const auto got = pixelAt(file, c.seconds, dir / "pixel.rgb");
        EXPECT_NEAR(got.r, c.colour.r, 8);
        EXPECT_NEAR(got.g, c.colour.g, 8);
        EXPECT_NEAR(got.b, c.colour.b, 8);
    }
}

TEST_F(FfmpegSegmentSinkTest, AFileAlreadyThereIsLeftAloneAndNothingStarts)
{
    const auto file = dir / "segment-00001.mp4";
    kestrova::test::writeFile(file, "earlier");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "segment-00002.mp4");
    for (const auto* name : {"segment-00001.mp4", "segment-00002.mp4"}) {
        SCOPED_TRACE(name);
        auto sink = FfmpegSegmentSink::make({dir / name, 320, 240}, {kestrova::test::helpersDir() / "ffmpeg"});
        ASSERT_FALSE(sink);
        EXPECT_EQ(sink.error(), RecordingFailure(RecordingError::outputExists(name)));
    }
    EXPECT_EQ(kestrova::test::readFile(file), "earlier");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_EQ(childProcesses(), std::vector<int>{});
}

TEST_F(FfmpegSegmentSinkTest, AStopBeforeAnyFrameLeavesNoFileBehind)
{
    const auto file = dir / "segment-00001.mp4";
    SegmentRecording recording(file, 320, 240, false, false);
    ASSERT_TRUE(recording.made());
    ASSERT_TRUE(std::filesystem::exists(file));
    recording.requestStop(frameTime(1));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    EXPECT_FALSE(recording.outcome().finished[0]);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Feeds paced frames until the child says it has written encoded output; the next frame's k.
int untilEncoding(SegmentRecording& recording, int width, int height)
{
    int k = 0;
    EXPECT_TRUE(kestrova::test::waitUntil(
        [&] {
            recording.deliver(test::solidFrame(frameTime(k), width, height, test::kColours[k % 6]),
                              StreamOutputType::screen);
            ++k;
            recording.settle();
            return recording.sink().backlog().encoderWriting;
        },
        std::chrono::seconds(120)));
    return k;
}

const std::string kCouldNotKeepUp =
    "Recording stopped because the encoder could not keep up. Captured parts have been kept.";

// Twelve pictures, each of its own colour: every new one costs the queue a whole picture.
std::vector<SampleBuffer> colourFrames(int width, int height)
{
    std::vector<SampleBuffer> frames;
    for (int c = 0; c < 12; ++c)
        frames.push_back(test::solidFrame(frameTime(0), width, height, {20 * c, 240 - 20 * c, c % 2 ? 210 : 30}));
    return frames;
}

// An encoder that stops taking input once it has begun writing (a stall of the child) is given
// fewer new pictures, then only the last one again once a new one would leave no room for sound,
// for as long as it takes nothing: ten seconds of 1080p pass without a failure and within the
// queue's ceiling. Once it goes on, it works the queue off and gets every new picture again; the
// segment is whole, and holds one picture for more than a second.
TEST_F(FfmpegSegmentSinkTest, AStalledEncoderIsGivenFewerPicturesAndTheSegmentGoesOn)
{
    constexpr int kWidth = 1920, kHeight = 1080;
    const auto file = dir / "segment-00001.mp4";
    SegmentRecording recording(file, kWidth, kHeight, false, false);
    ASSERT_TRUE(recording.made());
    int k = untilEncoding(recording, kWidth, kHeight);
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return recording.sink().backlog().bytes == 0; }));
    const auto children = childProcesses();
    ASSERT_EQ(children.size(), 1u);
    const auto frames = colourFrames(kWidth, kHeight);
    ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
    const std::uint64_t shownAgainBefore = recording.sink().framesShownAgain();
    for (const int end = k + 300; k < end; ++k) {
        recording.deliver(frames[k % frames.size()].retimed(frameTime(k), MediaTime::make(1, 30)),
                          StreamOutputType::screen, false);
        recording.settle();
    }
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    const auto stalled = recording.sink().backlog();
    EXPECT_LE(stalled.peak, EncoderBacklog::kCeilingBytes);
    EXPECT_GE(stalled.peakQueuedVideo, MediaTime::make(10, 1) - MediaTime::make(1, 10));
    EXPECT_GT(recording.sink().framesShownAgain() - shownAgainBefore, 240u);
    EXPECT_GT(recording.sink().longestHeldPicture(), EncoderBacklog::longestFairHold());

    ASSERT_EQ(::kill(children[0], SIGCONT), 0);
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return recording.sink().backlog().bytes == 0; }, std::chrono::seconds(120)));
    const std::uint64_t shownAgainCaughtUp = recording.sink().framesShownAgain();
    for (const int end = k + 5; k < end; ++k) {
        recording.deliver(frames[k % frames.size()].retimed(frameTime(k), MediaTime::make(1, 30)),
                          StreamOutputType::screen);
        recording.settle();
    }
    EXPECT_EQ(recording.sink().framesShownAgain(), shownAgainCaughtUp);
    recording.requestStop(frameTime(k));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    ASSERT_TRUE(recording.outcome().finished[0]) << describeRecordingFailure(recording.outcome().finished[0].error());
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
}

// A gap in capture (here two and a half seconds while frames from before it still wait for a
// stopped child) is no backlog: the queue takes the frames after it, each with its own picture. The
// picture before the gap is held through it, which the take must own up to.
TEST_F(FfmpegSegmentSinkTest, AGapInCaptureIsNoBacklogButHoldsAPicture)
{
    const auto file = dir / "segment-00001.mp4";
    SegmentRecording recording(file, 640, 480, false, false);
    ASSERT_TRUE(recording.made());
    int k = untilEncoding(recording, 640, 480);
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return recording.sink().backlog().bytes == 0; }));
    const auto children = childProcesses();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
    auto deliver = [&](int frame, test::Rgb colour) {
        recording.deliver(test::solidFrame(frameTime(frame), 640, 480, colour), StreamOutputType::screen, false);
        recording.settle();
    };
    // More than the pipe holds: the last of them wait in the queue.
    for (int n = 0; n < 4; ++n)
        deliver(k++, test::kColours[n]);
    ASSERT_GT(recording.sink().backlog().bytes, 0u);
    const std::uint64_t convertedBefore = recording.sink().convertedRowPairs();
    const std::uint64_t shownAgainBefore = recording.sink().framesShownAgain();
    k += 75; // 2.5 s without a frame
    for (int n = 0; n < 5; ++n)
        deliver(k++, {20 + 45 * n, 120, 230 - 45 * n});
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    EXPECT_EQ(recording.sink().framesShownAgain(), shownAgainBefore);
    EXPECT_EQ(recording.sink().convertedRowPairs() - convertedBefore, 5u * 240);
    EXPECT_GE(recording.sink().longestHeldPicture(), MediaTime::make(76, 30));

    ASSERT_EQ(::kill(children[0], SIGCONT), 0);
    recording.requestStop(frameTime(k));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    ASSERT_TRUE(recording.outcome().finished[0]) << describeRecordingFailure(recording.outcome().finished[0].error());
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
}

// Only an encoder that takes nothing for seconds while input waits ends the segment (the stall
// clock is the test's). When this process itself did not run for a minute, the pipe has room:
// no stall. A stopped child whose pipe is full ends it at the stall limit, not a moment before,
// with the encoder's sentence; the file is still closed once the child goes on.
TEST_F(FfmpegSegmentSinkTest, OnlyAnEncoderThatTakesNothingForSecondsEndsTheSegment)
{
    const auto file = dir / "segment-00001.mp4";
    SegmentRecording recording(file, 640, 480, false, false);
    ASSERT_TRUE(recording.made());
    int k = untilEncoding(recording, 640, 480);
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return recording.sink().backlog().bytes == 0; }));
    auto deliver = [&](int frames) {
        for (const int end = k + frames; k < end; ++k) {
            recording.deliver(test::solidFrame(frameTime(k), 640, 480, test::kColours[k % 6]), StreamOutputType::screen,
                              false);
            recording.settle();
        }
    };
    recording.advanceClock(std::chrono::minutes(1));
    deliver(30);
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});

    const auto children = childProcesses();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
    deliver(60);
    ASSERT_GT(recording.sink().backlog().bytes, 0u);
    recording.advanceClock(EncoderBacklog::kStallLimit - std::chrono::milliseconds(100));
    deliver(1);
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    recording.advanceClock(std::chrono::milliseconds(100));
    deliver(1);
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{kCouldNotKeepUp});

    ASSERT_EQ(::kill(children[0], SIGCONT), 0);
    recording.requestStop(frameTime(k + 30));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    EXPECT_FALSE(recording.outcome().finished[0]);
    recording.close();
    EXPECT_GT(std::filesystem::file_size(file), 0u);
}

// An encoder that falls behind once it writes (stopped for a while) is given fewer new pictures
// from half a second of waiting video on, the others showing the last one again, but never the
// same one for more than a quarter second and a frame while it is less than a second behind;
// past that no frame at all until it has taken some, so the last picture stands through the
// rest of the stop. Every new picture again once it has caught up. The take goes on and the
// file is whole.
TEST_F(FfmpegSegmentSinkTest, AnEncoderFallingBehindIsGivenFewerNewPicturesUntilItCatchesUp)
{
    const auto file = dir / "segment-00001.mp4";
    SegmentRecording recording(file, 640, 480, false, false);
    ASSERT_TRUE(recording.made());
    int k = untilEncoding(recording, 640, 480);
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return recording.sink().backlog().bytes == 0; }));
    const auto children = childProcesses();
    ASSERT_EQ(children.size(), 1u);
    constexpr std::uint64_t kPairs = 240; // a 640×480 picture's pairs of rows
    auto distinctFrames = [&](int frames) {
        for (const int end = k + frames; k < end; ++k) {
            recording.deliver(test::solidFrame(frameTime(k), 640, 480, test::kColours[k % 6]), StreamOutputType::screen,
                              false);
            recording.settle();
        }
    };
    ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
    const std::uint64_t convertedBefore = recording.sink().convertedRowPairs();
    const std::uint64_t shownAgainBefore = recording.sink().framesShownAgain();
    distinctFrames(30);
    EXPECT_GT(recording.sink().longestHeldPicture(), MediaTime::make(0, 1));
    EXPECT_LE(recording.sink().longestHeldPicture(), MediaTime::make(8, 30));
    distinctFrames(15);
    const std::uint64_t convertedStalled = (recording.sink().convertedRowPairs() - convertedBefore) / kPairs;
    // What the pipe holds and half a second (16 frames) are converted, then a few more while
    // the rest repeat, and none for the frames let go.
    EXPECT_GE(convertedStalled, 16u + 4u);
    EXPECT_LE(convertedStalled, 25u + 10u);
    EXPECT_EQ(recording.sink().framesShownAgain() - shownAgainBefore, 45u - convertedStalled);
    EXPECT_GE(recording.sink().longestHeldPicture(), MediaTime::make(10, 30));
    EXPECT_LE(recording.sink().longestHeldPicture(), MediaTime::make(1, 2) + MediaTime::make(8, 30));
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    ASSERT_EQ(::kill(children[0], SIGCONT), 0);
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return recording.sink().backlog().bytes == 0; }));
    const std::uint64_t convertedCaughtUp = recording.sink().convertedRowPairs();
    const std::uint64_t shownAgainCaughtUp = recording.sink().framesShownAgain();
    // Colours none of the earlier frames had: only changed rows are converted, so a frame
    // matching the last converted picture would cost nothing and look like a repeat.
    for (int n = 0; n < 5; ++n, ++k) {
        const test::Rgb fresh{20 + 45 * n, 120, 230 - 45 * n};
        recording.deliver(test::solidFrame(frameTime(k), 640, 480, fresh), StreamOutputType::screen, false);
        recording.settle();
    }
    EXPECT_EQ(recording.sink().framesShownAgain(), shownAgainCaughtUp);
    EXPECT_EQ(recording.sink().convertedRowPairs() - convertedCaughtUp, 5 * kPairs);
    recording.requestStop(frameTime(k));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    ASSERT_TRUE(recording.outcome().finished[0]);
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
}

// A take stopped while its encoder is stopped too: no more than about a second of frames waits
// for it (what a crash of the app would lose), the rest are let go, the take is saved once the
// encoder goes on, and its video still reaches the stop, ending on the last picture captured.
TEST_F(FfmpegSegmentSinkTest, FramesPastASecondBehindAreLetGoAndTheVideoStillReachesTheStop)
{
    const auto file = dir / "segment-00001.mp4";
    constexpr int kStopped = 90;
    auto colourOf = [](int n) { return test::Rgb{(37 * n) % 256, 240 - (53 * n) % 200, (91 * n) % 256}; };
    int k = 0;
    double stopAt = 0;
    {
        SegmentRecording recording(file, 640, 480, false, false);
        ASSERT_TRUE(recording.made());
        k = untilEncoding(recording, 640, 480);
        ASSERT_TRUE(kestrova::test::waitUntil([&] { return recording.sink().backlog().bytes == 0; }));
        const auto children = childProcesses();
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
        for (int n = 0; n < kStopped; ++n, ++k) {
            recording.deliver(test::solidFrame(frameTime(k), 640, 480, colourOf(n)), StreamOutputType::screen, false);
            recording.settle();
        }
        EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
        EXPECT_GE(recording.sink().framesShownAgain(), 45u);
        EXPECT_GT(recording.sink().longestHeldPicture(), EncoderBacklog::longestFairHold());
        stopAt = frameOffset(k);
        recording.requestStop(frameTime(k));
        recording.finish();
        ASSERT_EQ(::kill(children[0], SIGCONT), 0);
        ASSERT_TRUE(recording.waitForFinished());
        ASSERT_TRUE(recording.outcome().finished[0]) << describeRecordingFailure(recording.outcome().finished[0].error());
        EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    }
    const auto packets = probe(file, {"-select_streams", "v:0", "-show_entries", "packet=pts_time"});
    EXPECT_LT(packets["packets"].size(), std::size_t(k) - 30) << packets.dump();
    // The encoder's reordering ends the track on the frame before the last, as on any take.
    const auto info = probe(file, {"-show_streams", "-show_format"});
    ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), stopAt, 1.0 / 600 + 1e-3);
    EXPECT_NEAR(std::stod(info["streams"][0]["duration"].get<std::string>()), stopAt, 1.0 / 30 + 1e-3);
    const auto last = pixelAt(file, stopAt - 0.01, dir / "pixel.rgb");
    const test::Rgb expected = colourOf(kStopped - 1);
    EXPECT_NEAR(last.r, expected.r, 8);
    EXPECT_NEAR(last.g, expected.g, 8);
    EXPECT_NEAR(last.b, expected.b, 8);
}

// Pictures are lent to the pipe: while a stopped child leaves a dozen of them unread there,
// none is reused or changed for a later frame (the pool holds only four), so every frame of
// the file shows its own colour.
TEST_F(FfmpegSegmentSinkTest, PicturesTheChildHasNotReadAreNeverReused)
{
    const auto file = dir / "segment-00001.mp4";
    constexpr int kFrames = 15;
    {
        SegmentRecording recording(file, 320, 240, false, false);
        ASSERT_TRUE(recording.made());
        recording.deliver(test::solidFrame(frameTime(0), 320, 240, test::kColours[0]), StreamOutputType::screen);
        recording.settle();
        const auto children = childProcesses();
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
        for (int k = 1; k < kFrames; ++k) {
            recording.deliver(test::solidFrame(frameTime(k), 320, 240, test::kColours[k % 6]), StreamOutputType::screen,
                              false);
            recording.settle();
        }
        ASSERT_EQ(::kill(children[0], SIGCONT), 0);
        recording.requestStop(frameTime(kFrames));
        recording.finish();
        ASSERT_TRUE(recording.waitForFinished());
        ASSERT_TRUE(recording.outcome().finished[0]);
        EXPECT_EQ(recording.sink().framesShownAgain(), 0u);
    }
    const auto pixels = dir / "pixels.rgb";
    kestrova::test::runFFmpeg({"-i", "file:" + file.string(), "-vf", "crop=2:2", "-f", "rawvideo", "-pix_fmt", "rgb24",
                               "file:" + pixels.string()});
    std::ifstream in(pixels, std::ios::binary);
    std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(rgb.size(), std::size_t(kFrames) * 12);
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        const test::Rgb expected = test::kColours[k % 6];
        EXPECT_NEAR(rgb[k * 12], expected.r, 8);
        EXPECT_NEAR(rgb[k * 12 + 1], expected.g, 8);
        EXPECT_NEAR(rgb[k * 12 + 2], expected.b, 8);
    }
}

// A child still starting (here: stopped before it has encoded anything) is not behind: three
// seconds of frames, then ten of a still picture, wait for it and the segment is whole once the
// child runs.
TEST_F(FfmpegSegmentSinkTest, AChildSlowToStartKeepsEveryFrame)
{
    const auto file = dir / "segment-00002.mp4";
    SegmentRecording recording(file, 640, 480, false, false);
    ASSERT_TRUE(recording.made());
    recording.deliver(test::solidFrame(frameTime(0), 640, 480, test::kColours[0]), StreamOutputType::screen);
    recording.settle();
    const auto children = childProcesses();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
    for (int k = 1; k < 90; ++k) {
        recording.deliver(test::solidFrame(frameTime(k), 640, 480, test::kColours[k % 6]), StreamOutputType::screen,
                          false);
        recording.settle();
    }
    const auto backlog = recording.sink().backlog();
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    EXPECT_FALSE(backlog.encoderWriting);
    EXPECT_GT(backlog.peakQueuedVideo, MediaTime::make(2, 1));
    // A still screen's repeats share their picture: ten seconds of them hold little more.
    const SampleBuffer still = test::solidFrame(frameTime(90), 640, 480, test::kColours[1]);
    for (int k = 90; k < 390; ++k) {
        recording.deliver(still.retimed(frameTime(k), MediaTime::make(1, 30)), StreamOutputType::screen, false);
        recording.settle();
    }
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    EXPECT_LT(recording.sink().backlog().bytes, backlog.bytes + 640 * 480 * 3 / 2 + 300 * 100);
    ASSERT_EQ(::kill(children[0], SIGCONT), 0);
    recording.requestStop(frameTime(390));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    EXPECT_TRUE(recording.outcome().finished[0]);
    EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
    EXPECT_NEAR(*recording.outcome().finished[0], 13.0, 1e-9);
}

// An encoder slow to start (a stand-in that reads nothing until told to, then keeps its whole
// input as the file): 1.2 s of 1080p frames that come meanwhile, well past half its input
// allowance but within it, all reach it in order, each with its own time and its own picture;
// none is replaced by the one before.
TEST_F(FfmpegSegmentSinkTest, FramesWhileTheEncoderStartsAllReachItInOrder)
{
    constexpr int kWidth = 1920, kHeight = 1080, kFrames = 36;
    // Every frame a colour of its own.
    auto colourOf = [](int k) { return test::Rgb{10 + 6 * k, 230 - 6 * k, k % 2 ? 200 : 40}; };
    const auto go = dir / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    const auto encoder = dir / "slow-encoder";
    kestrova::test::writeFile(encoder, "#!/bin/sh\nread go < '" + go.string() + "'\nexec cat >&3\n");
    std::filesystem::permissions(encoder, std::filesystem::perms::owner_all);
    const auto file = dir / "segment-00001.mp4";
    {
        SegmentRecording recording(file, kWidth, kHeight, false, false, true, encoder);
        ASSERT_TRUE(recording.made()) << recording.makeFailure();
        for (int k = 0; k < kFrames; ++k) {
            recording.deliver(test::solidFrame(frameTime(k), kWidth, kHeight, colourOf(k)), StreamOutputType::screen,
                              false);
            recording.settle();
        }
        const auto backlog = recording.sink().backlog();
        EXPECT_FALSE(backlog.encoderWriting);
        EXPECT_GT(backlog.bytes, EncoderBacklog::kCeilingBytes / 2);
        EXPECT_EQ(recording.sink().framesShownAgain(), 0u);
        EXPECT_EQ(recording.outcome().failures, std::vector<std::string>{});
        std::ofstream(go) << "go\n"; // waits until the stand-in listens
        recording.requestStop(frameTime(kFrames));
        recording.finish();
        ASSERT_TRUE(recording.waitForFinished());
        ASSERT_TRUE(recording.outcome().finished[0]) << describeRecordingFailure(recording.outcome().finished[0].error());
    }
    // The file is what the encoder was given: the frames and the one that ends the segment.
    const auto packets = probe(file, {"-f", "matroska", "-select_streams", "v:0", "-show_entries", "packet=pts_time"});
    ASSERT_EQ(packets["packets"].size(), std::size_t(kFrames) + 1) << packets.dump();
    for (int k = 0; k < kFrames; ++k)
        EXPECT_NEAR(std::stod(packets["packets"][k]["pts_time"].get<std::string>()), std::round(k * 100.0 / 3) / 1000,
                    1e-6)
            << "frame " << k;
    // Each frame's picture, exactly as converted: a 2×2 corner of its planes (Y, Y, Y, Y, U, V).
    auto planesOf = [](test::Rgb colour) {
        const std::uint8_t bgra[16] = {std::uint8_t(colour.b), std::uint8_t(colour.g), std::uint8_t(colour.r), 255,
                                       std::uint8_t(colour.b), std::uint8_t(colour.g), std::uint8_t(colour.r), 255,
                                       std::uint8_t(colour.b), std::uint8_t(colour.g), std::uint8_t(colour.r), 255,
                                       std::uint8_t(colour.b), std::uint8_t(colour.g), std::uint8_t(colour.r), 255};
        std::vector<unsigned char> planes(i420Bytes(2, 2));
        convertBgraToI420(bgra, 8, 2, 2, planes.data());
        return planes;
    };
    const auto pixels = dir / "pixels.yuv";
    kestrova::test::runFFmpeg({"-f", "matroska", "-i", "file:" + file.string(), "-vf", "crop=2:2:0:0", "-fps_mode",
                               "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "file:" + pixels.string()});
    std::ifstream in(pixels, std::ios::binary);
    std::vector<unsigned char> yuv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(yuv.size(), std::size_t(kFrames + 1) * 6);
    for (int k = 0; k < kFrames; ++k)
        EXPECT_EQ(std::vector<unsigned char>(yuv.begin() + 6 * k, yuv.begin() + 6 * k + 6), planesOf(colourOf(k)))
            << "frame " << k;
}

// A still picture handed on again at every tick, then another, then the first once more: each
// stretch shows its own picture (a repeat reuses the conversion; a new picture never does).
TEST_F(FfmpegSegmentSinkTest, RepeatedPicturesShowWhatWasCaptured)
{
    const auto file = dir / "segment-00001.mp4";
    {
        SegmentRecording recording(file, 320, 240, false, false);
        ASSERT_TRUE(recording.made());
        const SampleBuffer first = test::solidFrame(frameTime(0), 320, 240, test::kColours[0]);
        const SampleBuffer second = test::solidFrame(frameTime(0), 320, 240, test::kColours[3]);
        const MediaTime tick = MediaTime::make(1, 30);
        for (int k = 0; k < 90; ++k) {
            const SampleBuffer& shown = k >= 30 && k < 60 ? second : first;
            recording.deliver(shown.retimed(frameTime(k), tick), StreamOutputType::screen);
        }
        recording.requestStop(frameTime(90));
        recording.finish();
        ASSERT_TRUE(recording.waitForFinished());
        ASSERT_TRUE(recording.outcome().finished[0]);
    }
    struct PictureCase {
        double seconds;
        test::Rgb colour;
    };
    const PictureCase pictures[] = {{0.5, test::kColours[0]}, {1.5, test::kColours[3]}, {2.5, test::kColours[0]}};
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.seconds);
        const auto got = pixelAt(file, c.seconds, dir / "pixel.rgb");
        EXPECT_NEAR(got.r, c.colour.r, 8);
        EXPECT_NEAR(got.g, c.colour.g, 8);
        EXPECT_NEAR(got.b, c.colour.b, 8);
    }
}

TEST_F(FfmpegSegmentSinkTest, AKilledChildFailsTheSegmentWithWhatItLastSaid)
{
    const auto file = dir / "segment-00001.mp4";
    SegmentRecording recording(file, 320, 240, false, false);
    ASSERT_TRUE(recording.made());
    int k = 0;
    // Until the child has said what it reads and begun the file.
    ASSERT_TRUE(kestrova::test::waitUntil([&] {
        recording.deliver(test::solidFrame(frameTime(k++), 320, 240, test::kColours[0]), StreamOutputType::screen);
        recording.settle();
        return std::filesystem::file_size(file) > 0;
    }));
    const auto children = childProcesses();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(::kill(children[0], SIGKILL), 0);
    ASSERT_TRUE(kestrova::test::waitUntil([&] {
        recording.deliver(test::solidFrame(frameTime(k++), 320, 240, test::kColours[1]), StreamOutputType::screen);
        recording.settle();
        return !recording.outcome().failures.empty();
    }));
    const auto failure = recording.outcome().failures.at(0);
    EXPECT_NE(failure.find("Input #0, matroska"), std::string::npos) << failure;
    recording.requestStop(frameTime(k + 30));
    recording.finish();
    ASSERT_TRUE(recording.waitForFinished());
    ASSERT_FALSE(recording.outcome().finished[0]);
    EXPECT_EQ(describeRecordingFailure(recording.outcome().finished[0].error()), failure);
}

// A screen where a small square moves over a still background, then stands still (new images
// with the same pixels, as a still screen's keep-alive grabs are): only the pairs of rows the
// square left or entered are converted, nothing while it stands, and the decoded file equals
// one recorded with every picture converted whole.
TEST_F(FfmpegSegmentSinkTest, OnlyChangedRowsAreConvertedAndTheFileEqualsWholeConversion)
{
    constexpr int kWidth = 320, kHeight = 240, kMoving = 30, kStill = 15;
    // Square k: 16×10 at (10 + 6k, 20 + 4k), white over a dark gradient.
    auto picture = [](int k) {
        auto image = std::make_shared<VideoImage>();
        image->width = kWidth;
        image->height = kHeight;
        image->stride = kWidth * 4;
        image->bgra.resize(image->stride * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = image->bgra.data() + y * image->stride + 4 * x;
                const bool square = x >= 10 + 6 * k && x < 26 + 6 * k && y >= 20 + 4 * k && y < 30 + 4 * k;
                p[0] = square ? 255 : static_cast<std::uint8_t>(x / 2);
                p[1] = square ? 255 : static_cast<std::uint8_t>(y / 2);
                p[2] = square ? 255 : static_cast<std::uint8_t>(40 + (x + y) / 8);
                p[3] = 255;
            }
        return image;
    };
    auto decodedFrames = [&](const std::filesystem::path& file) {
        const auto out = dir / (file.stem().string() + ".framemd5");
        kestrova::test::runFFmpeg({"-i", "file:" + file.string(), "-map", "0:v", "-f", "framemd5", "file:" + out.string()});
        std::ifstream in(out);
        std::vector<std::string> frames;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                frames.push_back(line);
        return frames;
    };
    auto recordSquare = [&](const std::filesystem::path& file, bool changedRowsOnly) -> std::uint64_t {
        SegmentRecording recording(file, kWidth, kHeight, false, false, changedRowsOnly);
        EXPECT_TRUE(recording.made()) << recording.makeFailure();
        if (!recording.made())
            return 0;
        const MediaTime tick = MediaTime::make(1, 30);
        std::vector<std::uint64_t> converted;
        for (int k = 0; k < kMoving + kStill; ++k) {
            SampleBuffer frame;
            frame.presentationTime = frameTime(k);
            frame.duration = tick;
            frame.frameStatus = kFrameStatusComplete;
            frame.image = picture(std::min(k, kMoving - 1));
            recording.deliver(frame, StreamOutputType::screen);
            recording.settle();
            converted.push_back(recording.sink().convertedRowPairs());
        }
        recording.requestStop(frameTime(kMoving + kStill));
        recording.finish();
        EXPECT_TRUE(recording.waitForFinished());
        EXPECT_TRUE(!recording.outcome().finished.empty() && recording.outcome().finished[0]);
        if (changedRowsOnly) {
            // The first picture whole (120 pairs); then the rows 20 + 4(k-1) … 29 + 4k: 7 pairs.
            EXPECT_EQ(converted[0], 120u);
            for (int k = 1; k < kMoving; ++k)
                EXPECT_EQ(converted[k] - converted[k - 1], 7u) << "frame " << k;
            EXPECT_EQ(converted.back(), converted[kMoving - 1]) << "a still screen is converted again";
        }
        return converted.back();
    };
    const auto changed = dir / "segment-00001.mp4";
    const auto whole = dir / "segment-00002.mp4";
    recordSquare(changed, true);
    EXPECT_EQ(recordSquare(whole, false), std::uint64_t(kMoving + kStill) * 120); // every new image whole
    const auto changedFrames = decodedFrames(changed);
    EXPECT_GE(changedFrames.size(), std::size_t(kMoving + kStill));
    EXPECT_EQ(changedFrames, decodedFrames(whole));
}

} // namespace
} // namespace kestrova::app
