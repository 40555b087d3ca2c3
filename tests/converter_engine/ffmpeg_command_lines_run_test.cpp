// The builder's command lines handed to the real ffmpeg and gifsicle on tiny generated
// clips: the graphs, expressions and option orders must be accepted and make what they promise.
#include "converter_engine/ffmpeg_command_builder.h"

#include "converter_engine/destination_checks.h"
#include "kestrova_base/text/number_text.h"
#include "converter_engine/preset.h"
#include "kestrova_base/processes/process_runner.h"

#include "tests/support/child_process_test.h"
#include "tests/support/temp_dir.h"

#include <functional>
#include <mutex>

namespace kestrova::engine {

using base::ProcessRunner;
namespace {

namespace B = FFmpegCommandBuilder;

// The result of one helper-tool run. exitCode stays -1 unless the runner reports a status, so the
// ASSERT_EQ(..., 0) checks fail on a run that produced none. Standard output is only counted, not
// kept, because frame analysis writes raw frames there.
struct ToolRun {
    int exitCode = -1;
    std::size_t stdoutBytes = 0;
    std::string stderrText;
};

// Runs a program from test::helpersDir() rather than from PATH and gathers its output. The
// callbacks capture the shared_ptr, so the state lives as long as any copy of them. The mutex
// serialises the callbacks with the final read.
ToolRun runTool(const std::string& program, const ArgumentList& arguments)
{
    auto state = std::make_shared<std::pair<std::mutex, ToolRun>>();
    ProcessRunner runner;
    ProcessRunner::RunRequest request;
    request.executable = test::helpersDir() / program;
    request.arguments = arguments;
    request.timeoutSeconds = 60;
    request.onStdout = [state](std::string_view bytes) {
        std::lock_guard guard(state->first);
        state->second.stdoutBytes += bytes.size();
    };
    request.onStderr = [state](std::string_view bytes) {
        std::lock_guard guard(state->first);
        state->second.stderrText += bytes;
    };
    auto status = runner.run(std::move(request));
    // The lock is taken before the result is copied, so the copy never overlaps a callback still
    // appending to it.
    std::lock_guard guard(state->first);
    // Both layers of the returned status must be set before an exit code is read; otherwise
    // exitCode keeps its -1.
    if (status && *status)
        state->second.exitCode = (*status)->exitCode;
    return state->second;
}

// Runs a command and strips any trailing newlines and commas, e.g. "aac,fltp,48000,1\n" becomes
// "aac,fltp,48000,1". Empty output stays empty, which audioOf relies on to report no audio stream.
std::string trimmedOutput(const std::vector<std::string>& argv)
{
    std::string text = test::runCommand(argv).output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ','))
        text.pop_back();
    return text;
}

// "codec,width,height,frames" of the first video stream, frames counted by decoding.
std::string videoOf(const std::filesystem::path& file)
{
    // "V:0" is ffprobe's specifier for the first video stream that is not an attached picture.
    // -count_frames makes nb_read_frames a count of frames actually decoded.
    return trimmedOutput({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "V:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file.string()});
}

// "codec,sample format,sample rate,channels" of the first audio stream, empty without one.
std::string audioOf(const std::filesystem::path& file)
{
    // Fields come out in ffprobe's own order, not the order requested. That is why the expected
    // strings read "aac,fltp,48000,1", with the format before the rate.
    return trimmedOutput({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,sample_rate,channels,sample_fmt", "-of", "csv=p=0", file.string()});
}

// Seconds of decoded media in one stream ("V:0" or "a:0"), from the last packet's end.
double streamSeconds(const std::filesystem::path& file, const std::string& stream)
{
    // Each output line is "pts_time,duration_time" for one packet. The result is the largest pts
    // plus duration: a last packet at 0.76 lasting 0.04 gives 0.80. Lines that are missing a comma
    // or fail to parse are skipped. No packets returns 0.
    const std::string text = trimmedOutput({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                            "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()});
    double end = 0;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos) {
            const auto pts = base::parseDoubleWhole(line.substr(0, comma));
            const auto duration = base::parseDoubleWhole(line.substr(comma + 1));
            if (pts && duration)
                end = std::max(end, *pts + *duration);
        }
        // Stepping past the last newline puts lineStart beyond the text, which ends the loop.
        lineStart = lineEnd + 1;
    }
    return end;
}

// The pts of every frame a showinfo filter reported, in order.
std::vector<std::int64_t> showinfoTimestamps(const std::string& log)
{
    std::vector<std::int64_t> timestamps;
    // Each showinfo frame line carries "] n:". The next search starts one character later, so
    // every frame line is visited once, in log order.
    for (std::size_t at = log.find("] n:"); at != std::string::npos; at = log.find("] n:", at + 1)) {
        std::size_t pos = log.find(" pts:", at);
        if (pos == std::string::npos)
            break;
        // Skips the five characters of " pts:", then any padding spaces before the number.
        pos += 5;
        while (pos < log.size() && log[pos] == ' ')
            ++pos;
        std::size_t end = pos;
        // One leading minus is accepted, so negative timestamps parse too.
        if (end < log.size() && log[end] == '-')
            ++end;
        while (end < log.size() && log[end] >= '0' && log[end] <= '9')
            ++end;
        // An empty or malformed number fails parseIntWhole and is left out rather than recorded as
        // zero.
        const auto value = base::parseIntWhole(log.substr(pos, end - pos));
        if (value)
            timestamps.push_back(*value);
    }
    return timestamps;
}

// directory_iterator gives no fixed order, so the names are sorted before being compared with the
// expected list.
std::vector<std::string> sortedNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets fresh 2.4 s, 25 fps, 160x120 clips, one with audio and one without. The
// expectations rely on this: 60 analysed frames and 2.4 s of extracted audio.
class CommandLinesRunTest : public test::ChildProcessTest {
protected:
    void SetUp() override
    {
        clip = test::makeClip(dir / "clip.mp4", 2.4, true, 25, "160x120");
        silent = test::makeClip(dir / "silent.mp4", 2.4, false, 25, "160x120");
    }

    test::TempDir dir;
    std::filesystem::path clip;
    std::filesystem::path silent;
};

// Takes the options by value, so the preset's options are copied and left untouched.
ConversionOptions withFpsAndScale(ConversionOptions options, std::optional<int> fps, Scale scale)
{
    options.fps = fps;
    options.scale = scale;
    return options;
}

TEST_F(CommandLinesRunTest, JoinsAndTrimsEncodeWhatTheyPromise)
{
    // Two kept ranges of 0.4 s each join to 0.8 s, which is 20 frames at 25 fps. With a 10 fps
    // override the same 0.8 s gives 8 frames.
    const std::vector<Trim> ranges{{"0.2", "0.6"}, {"1.0", "1.4"}};
    constexpr AudioPlan copy{AudioPlan::Mode::copy};
    constexpr AudioPlan none{AudioPlan::Mode::none};
    ConversionOptions trimmed = withFpsAndScale(Preset::mp4H264().options(), 10, Scale::original());
    // The 1.0 s trim at 10 fps is what the last case expects: 10 frames.
    trimmed.trim = Trim{"0.5", "1.5"};
    struct Case {
        const char* name;
        std::function<ArgumentList(const std::filesystem::path& output)> arguments;
        const char* extension;
        std::string video;
        std::string audio;
        double seconds;
    };
    const Case cases[] = {
        {"joined MP4 with audio",
         [&](auto& out) {
             return B::mp4Arguments({.input = clip, .output = out, .options = Preset::mp4H264().options(),
                                     .audioPlan = copy, .keptRanges = ranges, .sourceVideoCodec = "h264"});
         },
         "mp4", "h264,160,120,20", "aac,fltp,48000,1", 0.8},
        {"joined half-size MP4 of a silent source",
         [&](auto& out) {
             return B::mp4Arguments({.input = silent, .output = out, .options = Preset::mp4H264Half().options(),
                                     .audioPlan = none, .keptRanges = ranges, .sourceVideoCodec = "h264"});
         },
         "mp4", "h264,80,60,20", "", 0.8},
        {"joined MP4 with a frame rate and a third of the size",
         [&](auto& out) {
             return B::mp4Arguments({.input = clip, .output = out,
                                     .options = withFpsAndScale(Preset::mp4H264().options(), 10, Scale::third()),
                                     .audioPlan = copy, .keptRanges = ranges, .sourceVideoCodec = "h264"});
         },
         "mp4", "h264,52,40,8", "aac,fltp,48000,1", 0.8},
        {"joined WebM with audio",
         [&](auto& out) { return B::webmArguments(clip, out, Preset::webmVP9().options(), copy, ranges, "h264"); },
         "webm", "vp9,160,120,20", "opus,fltp,48000,1", 0.8},
        {"trimmed MP4 with a frame rate",
         [&](auto& out) {
             return B::mp4Arguments(
                 {.input = clip, .output = out, .options = trimmed, .audioPlan = copy, .sourceVideoCodec = "h264"});
         },
         "mp4", "h264,160,120,10", "aac,fltp,48000,1", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old output is removed first, so the probes can only see what this case's run wrote.
        const auto output = dir / (std::string("out.") + c.extension);
        std::filesystem::remove(output);
        const ToolRun run = runTool("ffmpeg", c.arguments(output));
        // ASSERT returns from the whole test, so a failed run skips the remaining cases. The
        // stderr text is printed to show why ffmpeg refused the command.
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(videoOf(output), c.video);
        EXPECT_EQ(audioOf(output), c.audio);
        // The 0.05 s tolerance is just over one 25 fps frame (0.04 s).
        EXPECT_NEAR(streamSeconds(output, "V:0"), c.seconds, 0.05);
        // The joined audio lines up with the joined picture.
        if (!c.audio.empty()) {
            // Comparing the audio end with the video end catches joins where the sound drifts from
            // the picture.
            EXPECT_NEAR(streamSeconds(output, "a:0"), c.seconds, 0.05);
        }
    }
}

TEST_F(CommandLinesRunTest, GifPassesAndGifsicleMakeAGif)
{
    // The same 0.8 s of kept ranges as the MP4 test, now driving both GIF passes.
    const std::vector<Trim> ranges{{"0.2", "0.6"}, {"1.0", "1.4"}};
    ConversionOptions trimmedLossy = Preset::gifFull().options();
    trimmedLossy.trim = Trim{"0.5", "1.5"};
    trimmedLossy.dither = "floyd_steinberg";
    trimmedLossy.lossy = GifLossy::level(80);
    ConversionOptions plain = Preset::gifFull().options();
    plain.dither = "none";
    // fitWidth(97) asks for an odd width. The height follows the 4:3 source, which the case
    // expects as 72.
    plain.scale = Scale::fitWidth(97);
    struct Case {
        const char* name;
        ConversionOptions options;
        KeptRanges ranges;
        const char* video;
    };
    const Case cases[] = {
        {"small, joined, bayer, default lossy level", Preset::gifSmall().options(), ranges, "gif,53,40,5"},
        {"full, trimmed, floyd_steinberg, lossy 80", trimmedLossy, std::nullopt, "gif,160,120,10"},
        {"exact odd width, no dither, not lossy", plain, std::nullopt, "gif,97,72,24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto palette = dir / "palette.png";
        const auto gif = dir / "out.gif";
        const auto optimized = dir / "optimized.gif";
        // All three files are cleared first, so a palette or GIF left by an earlier case cannot
        // hide a failed pass.
        for (const auto& file : {palette, gif, optimized})
            std::filesystem::remove(file);
        // The palette pass must finish and write a non-empty palette before the second pass, which
        // reads it, is started.
        ToolRun run = runTool("ffmpeg", B::paletteArguments(clip, palette, c.options, c.ranges, "h264"));
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        ASSERT_GT(std::filesystem::file_size(palette), 0u);
        run = runTool("ffmpeg", B::paletteUseArguments(clip, palette, gif, c.options, c.ranges, "h264"));
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(videoOf(gif), c.video);
        // gifsicle rewrites the GIF. The repeated probe checks that optimisation kept every frame
        // and the size.
        run = runTool("gifsicle", B::gifsicleArguments(gif, optimized, c.options));
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_TRUE(isGIFFile(optimized));
        EXPECT_EQ(videoOf(optimized), c.video);
    }
}

TEST_F(CommandLinesRunTest, FrameExtractionWritesTheFramesTheAnalysisFound)
{
    // 64 as the longest edge of a 4:3 clip gives 64x48 frames. At one byte per pixel, each frame
    // is 64*64*3/4 = 3072 bytes on stdout.
    constexpr int kEdge = 64; // 64x48 grey frames of one byte per pixel
    struct Case {
        const char* name;
        double start;
        std::optional<double> end;
        std::size_t every; // take every n-th analysed frame
        bool png;
        const char* folder;
    };
    const Case cases[] = {
        // 60 frames: two select batches, and the whole-clip timeline.
        {"every frame as PNG", 0, std::nullopt, 1, true, "frames"},
        // A seek shifts the timeline the same way in both passes; "%" in the folder is literal.
        {"every third frame after a seek as JPEG", 0.5, 1.2, 3, false, "50% frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun analysis = runTool("ffmpeg", B::frameAnalysisArguments(clip, c.start, c.end, kEdge, "h264"));
        ASSERT_EQ(analysis.exitCode, 0) << analysis.stderrText;
        const std::vector<std::int64_t> found = showinfoTimestamps(analysis.stderrText);
        ASSERT_FALSE(found.empty());
        // The raw stdout size must match the showinfo count exactly, e.g. 60 frames give 184320
        // bytes.
        EXPECT_EQ(analysis.stdoutBytes, found.size() * kEdge * kEdge * 3 / 4);
        if (!c.end) {
            EXPECT_EQ(found.size(), 60u);
        }

        std::vector<std::int64_t> chosen;
        // Keeps analysed indices 0, n, 2n and so on. With every = 3 that is frames 0, 3, 6 and
        // onward.
        for (std::size_t i = 0; i < found.size(); i += c.every)
            chosen.push_back(found[i]);
        const auto folder = dir / c.folder;
        std::filesystem::create_directory(folder);
        const ToolRun extraction =
            runTool("ffmpeg", B::frameExtractionArguments({.input = clip, .startSeconds = c.start, .endSeconds = c.end,
                                                           .timestamps = chosen, .longestEdge = kEdge, .png = c.png,
                                                           .outputFolder = folder, .sourceVideoCodec = "h264"}));
        ASSERT_EQ(extraction.exitCode, 0) << extraction.stderrText;
        // The extraction's own showinfo must report exactly the chosen pts. This proves both
        // passes share one timeline after the seek.
        EXPECT_EQ(showinfoTimestamps(extraction.stderrText), chosen);
        std::vector<std::string> expectedNames;
        // Expected files are numbered from 1 and zero-padded to six digits, so the twelfth JPEG is
        // "000012.jpg".
        for (std::size_t i = 1; i <= chosen.size(); ++i) {
            std::string number = base::formatInt(static_cast<std::int64_t>(i));
            expectedNames.push_back(std::string(6 - number.size(), '0') + number + (c.png ? ".png" : ".jpg"));
        }
        EXPECT_EQ(sortedNames(folder), expectedNames);
    }
}

TEST_F(CommandLinesRunTest, AudioExtractionsWriteTheRequestedFormat)
{
    struct Case {
        const char* name;
        AudioExtractionOptions options;
        // Passed straight through as the builder's last argument; only the first case sets it.
        bool restricted;
        const char* extension;
        const char* audio;
        double seconds;
    };
    const Case cases[] = {
        {"speech track: AAC, 16 kHz mono, trimmed, restricted input",
         AudioExtractionOptions(AudioExtractionCodec::aac, 48, 16000, 1, Trim{"0.5", "1.5"}), true, "m4a",
         "aac,fltp,16000,1", 1.0},
        {"WAV", AudioExtractionOptions(AudioExtractionCodec::pcmS16LE, 192, {}, {}), false, "wav",
         "pcm_s16le,s16,48000,1", 2.4},
        {"FLAC, resampled to stereo", AudioExtractionOptions(AudioExtractionCodec::flac, 192, 44100, 2), false, "flac",
         "flac,s16,44100,2", 2.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto output = dir / (std::string("audio.") + c.extension);
        // Each case writes to its own extension, so no earlier output needs removing.
        const ToolRun run = runTool("ffmpeg", B::audioExtractionArguments(clip, output, c.options, c.restricted));
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(audioOf(output), c.audio);
        // An empty video probe confirms the extraction wrote no picture stream.
        EXPECT_EQ(videoOf(output), "");
        // The trimmed case expects 1.0 s, the trim's length; the others expect the whole 2.4 s
        // clip.
        EXPECT_NEAR(streamSeconds(output, "a:0"), c.seconds, 0.05);
    }
}

} // namespace
} // namespace kestrova::engine
