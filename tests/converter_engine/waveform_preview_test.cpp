/*
 * Tests the waveform preview renderer: the ffmpeg argument list it builds, which start and length
 * windows it accepts, and how render turns a child process's outcome into PNG bytes or an error.
 * Most cases run render against a shell script written into the test's temporary folder, which
 * touches a marker file as soon as it starts, so a test can tell whether any process was launched
 * at all. The remaining cases use the helper tools under test::helpersDir() on generated clips.
 * Errors come back either as a Failure (range, cancelled, unavailable) or as a base::SysError from
 * launching.
 */
#include "converter_engine/waveform_preview.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

namespace kestrova::engine::WaveformPreview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Non-finite values used to probe window validation.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the Failure inside an error result, and nullopt both for a success and for an error of
// another alternative such as a SysError, so comparing it with a Failure fails in those cases.
std::optional<Failure> failureOf(const std::expected<std::string, Error>& result)
{
    if (result || !std::holds_alternative<Failure>(result.error()))
        return std::nullopt;
    return std::get<Failure>(result.error());
}

// Reads four bytes starting at `at` as one big-endian number: bytes 00 00 04 B0 give 1200. The
// caller must make sure `at + 4` is within the string; the PNG test asserts at least 24 bytes
// before reading offsets 16 and 20.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

class WaveformPreviewTest : public test::ChildProcessTest {
protected:
    Tools realTools() const
    {
        // The fourth Tools member is left empty.
        return Tools{test::helpersDir() / "ffmpeg", test::helpersDir() / "ffprobe", test::helpersDir() / "gifsicle", {}};
    }
    // A stand-in ffmpeg that leaves a mark when started and then runs `script`.
    Tools fakeTools(const std::string& script)
    {
        // One script serves as every tool path, so whichever binary render starts runs it and
        // leaves the marker.
        auto path = dir / "ffmpeg";
        // Single quotes keep the marker path one shell word even if the temporary folder's path
        // has spaces.
        test::writeFile(path, "#!/bin/sh\ntouch '" + marker().string() + "'\n" + script);
        // Owner read, write and execute, so the script can be run directly.
        fs::permissions(path, fs::perms::owner_all);
        return Tools{path, path, path, {}};
    }
    // Exists only if the fake tool was started.
    fs::path marker() const { return dir / "started"; }

    // A fresh temporary folder per test, holding the fake tool, the marker and any clips.
    test::TempDir dir;
};

TEST(WaveformPreviewTexts, MessagesRoundTrip)
{
    // Every Failure's message parses back to the same Failure.
    for (auto failure : {Failure::range, Failure::cancelled, Failure::unavailable})
        EXPECT_EQ(failureFromMessage(message(failure)), failure);
    EXPECT_EQ(message(Failure::cancelled), "Waveform cancelled.");
    // Parsing is exact: the message without its final period is not recognised.
    EXPECT_EQ(failureFromMessage("Waveform cancelled"), std::nullopt);
}

TEST(WaveformPreviewArguments, WindowWrittenWithSixDecimals)
{
    // Both window values are written with six decimals, the path with a space stays a single
    // argument, and the length is repeated in apad and atrim so the picture spans the whole 30
    // seconds, padded with silence; the picture is 1200x120 PNG on stdout.
    EXPECT_EQ(arguments("/media/in put.mov", 12.5, 30),
              (std::vector<std::string>{
                  "-nostdin", "-v", "error", "-ss", "12.500000", "-t", "30.000000", "-protocol_whitelist", "file,pipe",
                  "-i", "/media/in put.mov",
                  "-filter_complex",
                  "[0:a:0]aresample=8000:async=1:first_pts=0,apad=whole_dur=30.000000,atrim=duration=30.000000,"
                  "showwavespic=s=1200x120:colors=white:filter=peak[wave]",
                  "-map", "[wave]", "-frames:v", "1", "-c:v", "png", "-f", "image2pipe", "pipe:1"}));
    // Index 4 is the -ss value: a start of -0.0 is written as "0.000000", not with a minus sign.
    EXPECT_EQ(arguments("/a.mp4", -0.0, 0.0000004)[4], "0.000000");
}

TEST_F(WaveformPreviewTest, BadWindowsStartNothing)
{
    struct Case {
        double start;
        double length;
        bool valid;
    };
    // Length must be above 0 and at most 30; start must be finite and not below zero, though -0.0
    // passes. The largest finite start is accepted, so nothing checks the window's end against the
    // media.
    const Case cases[] = {
        {0, 30, true},          {-0.0, 1, true},          {12.5, 0.000001, true},
        {0, 30.000001, false},  {0, 0, false},            {0, -1, false},
        {-0.000001, 1, false},  {kInf, 1, false},         {kNaN, 1, false},
        {0, kInf, false},       {0, kNaN, false},         {std::numeric_limits<double>::max(), 30, true},
    };
    // A valid window would reach this tool and fail, so valid cases only check isValidWindow.
    Tools tools = fakeTools("exit 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.length);
        EXPECT_EQ(isValidWindow(c.start, c.length), c.valid);
        if (c.valid)
            continue;
        base::CancelToken cancel;
        EXPECT_EQ(failureOf(render(dir / "in.mp4", tools, cancel, c.start, c.length)), Failure::range);
        // No marker shows a bad window is refused before any process starts.
        EXPECT_FALSE(fs::exists(marker()));
    }
}

TEST_F(WaveformPreviewTest, DrawsTheWholeWindowAsPng)
{
    // A two-second generated clip with audio.
    auto clip = test::makeClip(dir / "clip.mp4", 2.0);
    struct Case {
        double start;
        double length;
    };
    // The second window runs past the end of the audio: silence fills it.
    for (auto c : {Case{0.5, 1.0}, Case{1.0, 30.0}}) {
        SCOPED_TRACE(c.start);
        base::CancelToken cancel;
        auto png = render(clip, realTools(), cancel, c.start, c.length);
        ASSERT_TRUE(png.has_value());
        ASSERT_GE(png->size(), 24u);
        // The eight-byte PNG signature; then the IHDR chunk type follows the four-byte chunk
        // length, and width and height sit at offsets 16 and 20, matching the 1200x120 size passed
        // to the filter.
        EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png->substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian32(*png, 16), 1200u);
        EXPECT_EQ(bigEndian32(*png, 20), 120u);
    }
}

TEST_F(WaveformPreviewTest, VideoWithoutAudioIsUnavailable)
{
    // The `false` argument makes a clip without an audio stream, so the [0:a:0] input of the
    // filter has nothing to map.
    auto clip = test::makeClip(dir / "silent.mp4", 1.0, false);
    base::CancelToken cancel;
    EXPECT_EQ(failureOf(render(clip, realTools(), cancel, 0, 1)), Failure::unavailable);
}

TEST_F(WaveformPreviewTest, OutputThatIsNoPngIsUnavailable)
{
    struct Case {
        const char* name;
        const char* script;
    };
    // Empty output, plain text, a full signature with a failed exit, and only six signature bytes:
    // each counts as unavailable.
    const Case cases[] = {
        {"nothing", "exit 0\n"},
        {"an error text", "echo 'Invalid data found' ; exit 0\n"},
        {"a PNG but a failed exit", "printf '\\211PNG\\r\\n\\032\\nrest'; exit 1\n"},
        {"a signature cut short", "printf '\\211PNG\\r\\n'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools = fakeTools(c.script);
        base::CancelToken cancel;
        EXPECT_EQ(failureOf(render(dir / "in.mp4", tools, cancel, 0, 1)), Failure::unavailable);
    }
    // With exit status 0 and a full signature, the bytes come back exactly as written, whatever
    // follows the signature.
    Tools tools = fakeTools("printf '\\211PNG\\r\\n\\032\\nanything'\n");
    base::CancelToken cancel;
    EXPECT_EQ(render(dir / "in.mp4", tools, cancel, 0, 1), std::string("\x89PNG\r\n\x1a\nanything", 16));
}

TEST_F(WaveformPreviewTest, CancelledBeforeOrDuringTheRun)
{
    // The script hangs after touching the marker, so only cancellation can end the run.
    Tools tools = fakeTools(test::fakeToolCommand(test::FakeToolMode::hang));
    {
        base::CancelToken cancel;
        // Cancelled before render is called: the result is cancelled and the marker shows nothing
        // was started.
        cancel.cancel(1);
        EXPECT_EQ(failureOf(render(dir / "in.mp4", tools, cancel, 0, 1)), Failure::cancelled);
        EXPECT_FALSE(fs::exists(marker()));
    }
    base::CancelToken cancel;
    // Cancelling only once the marker exists makes sure the cancel arrives while the child is
    // running.
    std::thread canceller([&] {
        test::waitForFile(marker());
        cancel.cancel(1);
    });
    auto started = std::chrono::steady_clock::now();
    auto result = render(dir / "in.mp4", tools, cancel, 0, 1);
    canceller.join();
    EXPECT_EQ(failureOf(result), Failure::cancelled);
    // Finishing within ten seconds shows the hanging child was stopped rather than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(WaveformPreviewTest, LaunchFailurePassesOn)
{
    // None of these paths exist, so the launch itself fails.
    Tools tools{dir / "missing-ffmpeg", dir / "missing-ffprobe", dir / "missing-gifsicle", {}};
    base::CancelToken cancel;
    auto result = render(dir / "in.mp4", tools, cancel, 0, 1);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<base::SysError>(result.error()));
    // The launch error's ENOENT comes through unchanged as a SysError, not turned into a Failure.
    EXPECT_EQ(std::get<base::SysError>(result.error()).code, ENOENT);
}

} // namespace
} // namespace kestrova::engine::WaveformPreview
