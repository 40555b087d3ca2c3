/*
 * Integration tests run JobSteps::encode with the real helper tools on a small 160x120 clip,
 * checking each built-in preset's output codec and size, failures for an empty trim and a missing
 * GIF work folder, how GIF progress spreads over two passes, the fallback when the GIF optimiser
 * fails, and cancellation while it runs. EncodeStepTest makes the clip and a work folder in SetUp,
 * and its encode helper feeds a fixed MediaInfo, records warnings and collects progress under a
 * mutex. Some tests swap a tool for a shell script to force a failure or detect that it ran. A
 * last test checks that KeepAliveTimer refreshes a file's modification time.
 */
#include "converter_engine/job_steps.h"

#include "converter_engine/destination_checks.h"
#include "kestrova_base/threads/keep_alive_timer.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/wait_until.h"
#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"

#include <future>
#include <mutex>

namespace kestrova::engine {
namespace {

using namespace std::chrono_literals;

using test::helperTools;

// What the encode step needs of a probed H.264/AAC clip.
MediaInfo clipInfo(bool withAudio)
{
    MediaInfo info;
    info.videoCodec = "h264";
    info.width = 160;
    info.height = 120;
    info.hasAudio = withAudio;
    // audioCodec is set only when the clip has audio.
    if (withAudio)
        info.audioCodec = "aac";
    return info;
}

class EncodeStepTest : public test::ChildProcessTest {
protected:
    void SetUp() override
    {
        // work is the GIF scratch folder handed to encode; each test gets a fresh temporary dir.
        std::filesystem::create_directory(dir / "work");
        clip = test::makeClip(dir / "clip.mp4", 1.0, true, 25, "160x120");
    }

    std::expected<void, JobFailure> encode(JobSteps& job, const Preset& preset, const std::filesystem::path& output,
                                           std::optional<std::filesystem::path> work, double share = 1.0)
    {
        // The expected duration is 1 s and the share defaults to 1.0. Progress is appended under
        // lock, which the progress test also takes before reading the list.
        return job.encode(output, preset.options(), clipInfo(true),
                          {.plannedOutput = output,
                           .expectedDuration = 1.0,
                           .gifWorkFolder = work,
                           .onWarning = [&](const std::string& text) { warnings.push_back(text); },
                           .onProgress =
                               [&](std::optional<double> value) {
                                   std::lock_guard guard(lock);
                                   progress.push_back(value);
                               },
                           .progressShare = share});
    }

    // ffprobe's codec and size of the first video stream, "h264,80,60".
    static std::string probeVideo(const std::filesystem::path& file)
    {
        // csv=p=0 prints the bare values; trailing newlines are stripped so the text compares
        // directly.
        auto out = test::runCommand({"ffprobe", "-v", "error", "-select_streams", "V:0", "-show_entries",
                                     "stream=codec_name,width,height", "-of", "csv=p=0", file.string()});
        std::string text = out.output;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    test::TempDir dir;
    base::CancelToken cancel;
    std::filesystem::path clip;
    std::vector<std::string> warnings;
    std::mutex lock;
    std::vector<std::optional<double>> progress;
};

// Each preset gets a fresh JobSteps. The expected audio text is the codec name plus ffprobe's
// newline, or empty for GIF presets, which carry no audio stream. No file starting with
// .converting- may be left in the output folder.
TEST_F(EncodeStepTest, EveryPermittedBuiltInPresetEncodes)
{
    struct Case { Preset preset; const char* video; const char* audio; };
    const Case cases[] = {
        {Preset::mp4H264(), "h264,160,120", "aac"},
        {Preset::mp4H264Half(), "h264,80,60", "aac"},
        {Preset::mp4AV1(), "av1,160,120", "aac"},
        {Preset::webmVP9(), "vp9,160,120", "opus"},
        {Preset::gifSmall(), "gif,53,40", ""},
        {Preset::gifFull(), "gif,160,120", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset.id());
        JobSteps job(clip, helperTools(), EncoderCapabilityPolicy{}, cancel);
        const auto output = dir / ("out-" + c.preset.id() + "." + c.preset.fileExtension());
        warnings.clear();
        auto result = encode(job, c.preset, output, dir / "work");
        ASSERT_TRUE(result.has_value()) << result.error().step << ": " << result.error().stderrTail;
        EXPECT_EQ(warnings, std::vector<std::string>{});
        EXPECT_EQ(probeVideo(output), c.video);
        auto audio = test::runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "stream=codec_name", "-of", "csv=p=0", output.string()});
        EXPECT_EQ(audio.output, c.audio[0] ? std::string(c.audio) + "\n" : "");
        if (c.preset.options().format.isGif()) {
            EXPECT_TRUE(isGIFFile(output));
        }
        // The palette never outlives the step; no optimised copy is left beside the output.
        EXPECT_FALSE(std::filesystem::exists(dir / "work" / "palette.png"));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".converting-")) << entry.path();
    }
}

// A trim starting at 5 s selects nothing from the short clip. Video presets must fail with the
// no-frames JobFailure instead of writing a file without video, while the GIF preset stops at the
// palette check. The trim goes on a copy of the preset's options.
TEST_F(EncodeStepTest, ATrimThatSelectsNoFramesFailsTheEncode)
{
    const JobFailure noFrames{"encode", std::nullopt,
                              "The encode produced no frames, so the output would have had no video stream. Check "
                              "the trim range against the source duration.",
                              false};
    // ffmpeg 5.1 writes no palette at all when no frame reaches palettegen, so a GIF stops
    // at the palette check.
    const JobFailure noPalette{"ffmpeg", std::nullopt, "palette generation produced an empty file", false};
    struct Case { Preset preset; JobFailure expected; };
    const Case cases[] = {{Preset::mp4H264(), noFrames}, {Preset::webmVP9(), noFrames}, {Preset::gifFull(), noPalette}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset.id());
        ConversionOptions options = c.preset.options();
        options.trim = Trim{"5", std::nullopt};
        JobSteps job(clip, helperTools(), EncoderCapabilityPolicy{}, cancel);
        const auto output = dir / ("empty." + c.preset.fileExtension());
        auto result =
            job.encode(output, options, clipInfo(true), {.plannedOutput = output, .gifWorkFolder = dir / "work"});
        EXPECT_EQ(result, std::unexpected(c.expected));
        EXPECT_FALSE(std::filesystem::exists(dir / "work" / "palette.png"));
    }
}

TEST_F(EncodeStepTest, GifWithoutAWorkFolderFailsBeforeFFmpegRuns)
{
    Tools tools = helperTools();
    const std::filesystem::path marker = dir / "ran";
    // ffmpeg becomes a script that only creates the marker, so an absent marker proves the
    // 'scratch' failure came before any ffmpeg call.
    tools.ffmpeg = test::writeScript(dir / "ffmpeg", "touch '" + marker.string() + "'");
    JobSteps job(clip, tools, EncoderCapabilityPolicy{}, cancel);
    EXPECT_EQ(encode(job, Preset::gifFull(), dir / "out.gif", std::nullopt),
              std::unexpected(JobFailure{"scratch", std::nullopt, "the private GIF work folder was not available", false}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// With share 0.9 every value must lie between 0 and 0.81, and 0.405 is where the second pass's
// range starts. A value below its predecessor is allowed only from 0.405 up, and at least one
// value above 0.405 shows the palette-use pass reported progress. The 1e-9 margins absorb
// floating-point error.
TEST_F(EncodeStepTest, GifProgressRangesFollowTheShare)
{
    JobSteps job(clip, helperTools(), EncoderCapabilityPolicy{}, cancel);
    ASSERT_TRUE(encode(job, Preset::gifSmall(), dir / "out.gif", dir / "work", 0.9));
    std::lock_guard guard(lock);
    ASSERT_FALSE(progress.empty());
    double previous = 0;
    bool sawPaletteUse = false;
    for (const auto& value : progress) {
        ASSERT_TRUE(value.has_value());
        EXPECT_GE(*value, 0.0);
        EXPECT_LE(*value, 0.81 + 1e-9);
        // The second pass starts where the first one's range ends.
        if (*value < previous) {
            EXPECT_GE(*value, 0.405 - 1e-9);
        }
        sawPaletteUse = sawPaletteUse || *value > 0.405 + 1e-9;
        previous = *value;
    }
    EXPECT_TRUE(sawPaletteUse);
}

// gifsicle is swapped per case for a script exiting 1, a script writing non-GIF bytes to the file
// after -o, or a path with no program. Encode still succeeds each time with the unoptimised 53x40
// GIF; a failed exit or failure to start adds the quoted warning, while unusable output adds none.
TEST_F(EncodeStepTest, AFailingOptimisationKeepsTheUnoptimisedGif)
{
    struct Case { const char* name; std::string gifsicle; std::vector<std::string> warnings; };
    const Case cases[] = {
        {"exit 1", "echo 'gifsicle: bad' >&2; exit 1",
         {"GIF optimization failed (gifsicle exit 1); kept the unoptimized GIF"}},
        // The output is the last argument's predecessor: "-o" OUT IN.
        {"no GIF signature", "while [ \"$1\" != -o ]; do shift; done; printf 'PNG junk' > \"$2\"", {}},
        {"cannot run", "", {"GIF optimization failed (gifsicle could not run); kept the unoptimized GIF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools = helperTools();
        tools.gifsicle = c.gifsicle.empty() ? dir / "missing-gifsicle" : test::writeScript(dir / "gifsicle", c.gifsicle);
        JobSteps job(clip, tools, EncoderCapabilityPolicy{}, cancel);
        const auto output = dir / "kept.gif";
        warnings.clear();
        ASSERT_TRUE(encode(job, Preset::gifSmall(), output, dir / "work"));
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_TRUE(isGIFFile(output));
        EXPECT_EQ(probeVideo(output), "gif,53,40");
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".converting-")) << entry.path();
    }
}

TEST_F(EncodeStepTest, CancellingDuringTheOptimisationFailsTheStep)
{
    Tools tools = helperTools();
    const std::filesystem::path started = dir / "gifsicle-started";
    // The script writes a GIF signature to its output, creates the started marker and then sleeps,
    // so a cancel sent after the marker appears lands during optimisation.
    tools.gifsicle = test::writeScript(dir / "gifsicle", "while [ \"$1\" != -o ]; do shift; done; printf 'GIF89a' > \"$2\";"
                                                         " echo waiting >&2; touch '" + started.string() +
                                                         "'; exec sleep 30");
    JobSteps job(clip, tools, EncoderCapabilityPolicy{}, cancel);
    // Encode runs on another thread so this one can wait for the marker and cancel.
    auto step = std::async(std::launch::async, [&] { return encode(job, Preset::gifFull(), dir / "out.gif", dir / "work"); });
    ASSERT_TRUE(test::waitForFile(started));
    cancel.cancel(5);
    auto result = step.get();
    ASSERT_FALSE(result.has_value());
    // The failure must name gifsicle, be flagged as cancelled with a SIGTERM note, add no warning
    // and leave neither palette nor .converting- file behind.
    EXPECT_EQ(result.error().step, "gifsicle");
    EXPECT_TRUE(result.error().wasCancelled);
    EXPECT_TRUE(result.error().stderrTail.starts_with("cancelled (SIGTERM)")) << result.error().stderrTail;
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir / "work" / "palette.png"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".converting-")) << entry.path();
}

// The file is dated an hour back and the timer, given 20 ms, touches it; waitUntil passes once the
// time has moved forward more than 59 minutes, which only a touch can do.
TEST(KeepAliveTimer, KeepsAFileFresh)
{
    test::TempDir dir;
    const auto file = dir / "out.gif";
    test::writeFile(file, "GIF89a");
    const auto old = std::filesystem::file_time_type::clock::now() - 1h;
    std::filesystem::last_write_time(file, old);
    base::KeepAliveTimer timer(20ms, [file] { touchModificationDate(file); });
    EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::last_write_time(file) > old + 59min; }));
}

} // namespace
} // namespace kestrova::engine
