/*
 * Tests the parser that turns ffmpeg showinfo log lines into frame records, one line at a time,
 * with each parser fed a prefix of accepted lines before the line under test. A table checks each
 * line's result: nothing, a frame, or a named failure. Another test shows that failures leave the
 * parser's state as it was, and a third checks the user-facing message for each failure. A replay
 * runs the ffmpeg helper on a generated clip, splits its standard error into lines and parses
 * every frame record. It then pairs those records with the grey grids read from standard output
 * and feeds them to FrameSelector.
 */
#include "converter_engine/frame_export/showinfo_parser.h"

#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/frame_export/frame_selector.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/text/line_splitter.h"

#include "tests/support/child_process_test.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kestrova::engine {
namespace {

using ShowinfoFailure = ShowinfoParser::Failure;
using Frame = ShowinfoParser::Frame;
using Outcome = std::expected<std::optional<Frame>, ShowinfoFailure>;

// Only lines carrying this exact tag are read as frames; a configuration line with any other
// showinfo tag still counts as a second configuration.
const std::string kTag = "[Parsed_showinfo_0 @ 0x558ef0ea2f40]";

// Only the time base varies; the parser derives each frame's time as pts times the time base, e.g.
// config("1/90000") with pts 180000 gives 2.0 seconds.
std::string config(const std::string& timeBase, const std::string& tag = kTag)
{
    return tag + " config in time_base: " + timeBase + ", frame_rate: 30000/1001";
}

// The per-frame line of current ffmpeg: with duration fields.
std::string line(const std::string& n, const std::string& pts, const std::string& duration = "1",
                 const std::string& size = "320x180")
{
    // Pads n so one-digit values get three leading blanks (4 - min(3, 1) = 3), and values of three
    // or more characters still get one blank. The expected duration is this duration times the
    // time base, e.g. 1 at 1/30000 gives 1/30000 s; pts_time is always 0.1 and is not what the
    // parser reports as time.
    return kTag + " n:" + std::string(4 - std::min<std::size_t>(3, n.size()), ' ') + n + " pts:" + "      " + pts +
           " pts_time:0.1 duration:" + "   " + duration + " duration_time:0.0333667 fmt:gray cl:unspecified sar:1/1 s:" +
           size + " i:P iskey:1 type:I checksum:5E179893 plane_checksum:[E8BA3246] mean:[121] stdev:[56.9]";
}

// The per-frame line of ffmpeg 5.1: no duration fields, a pos field instead.
std::string line51(const std::string& n, const std::string& pts, const std::string& size = "320x180")
{
    // Without duration fields the table expects a duration of 0 for every frame of this form.
    return kTag + " n:   " + n + " pts:      " + pts + " pts_time:0.1       pos:       48 fmt:gray sar:1/1 s:" + size +
           " i:P iskey:1 type:I checksum:5E179893 plane_checksum:[E8BA3246] mean:[121] stdev:[56.9]";
}

// Builds the expected success holding a frame; the default size matches the default s: field of
// line().
Outcome frame(std::int64_t n, std::int64_t pts, double time, double duration, std::int64_t width = 320,
              std::int64_t height = 180)
{
    return std::optional<Frame>(Frame{n, pts, time, duration, width, height});
}

// Success without a frame: the line was accepted but carried no frame record.
const Outcome kNothing = std::optional<Frame>();

Outcome fails(ShowinfoFailure failure)
{
    return std::unexpected(failure);
}

TEST(ShowinfoParser, LineTable)
{
    struct Case {
        const char* label;
        std::vector<std::string> before; // each must be accepted without failure
        std::string last;
        Outcome outcome;
        // Largest allowed width or height, passed to the parser; with 320, 321x180 fails and
        // 320x320 passes, so each side is checked separately rather than the area.
        std::optional<std::int64_t> bound = std::nullopt;
    };
    const std::string c1 = config("1/30000");
    std::string exact = line("0", "0");
    // Pads the frame line to exactly 4096 bytes, which is accepted, while one more byte is
    // oversized; the padding trails the stdev field and the frame still parses.
    exact += std::string(4096 - exact.size(), 'x');
    // Times come from pts and the time base, not from pts_time: 3 at 1001/30000 gives 0.1001 and
    // -3000 at 1/30000 gives -0.1. A negative duration becomes 0. Zero or overflowing time bases
    // leave the parser unconfigured, so later frames give nothing. The first s: field that is a
    // size followed by a blank or the line's end wins; when none fits, the line is malformed. A
    // line with only one of the two duration fields, or with them after pos, is malformed.
    const Case cases[] = {
        {"frame line before configuration", {line("0", "0")}, line("1", "5"), kNothing},
        {"configuration line itself", {}, c1, kNothing},
        {"time base 0/1 ignored", {config("0/1")}, line("0", "0"), kNothing},
        {"time base 1/0 ignored", {config("1/0")}, line("0", "0"), kNothing},
        {"time base too large ignored", {config("99999999999999999999/1")}, line("0", "0"), kNothing},
        {"second configuration", {c1}, c1, fails(ShowinfoFailure::reconfigured)},
        {"configuration of another instance", {c1}, config("1/25", "[Parsed_showinfo_3 @ 0xabc]"),
         fails(ShowinfoFailure::reconfigured)},
        {"first frame", {c1}, line("0", "0"), frame(0, 0, 0, 1.0 / 30000)},
        {"first frame numbered 1", {c1}, line("1", "0"), fails(ShowinfoFailure::outOfOrder)},
        {"gap in n", {c1, line("0", "0")}, line("2", "5"), fails(ShowinfoFailure::outOfOrder)},
        {"repeated pts", {c1, line("0", "7")}, line("1", "7"), fails(ShowinfoFailure::outOfOrder)},
        {"falling pts", {c1, line("0", "7")}, line("1", "6"), fails(ShowinfoFailure::outOfOrder)},
        {"negative duration", {c1}, line("0", "3", "-5"), frame(0, 3, 3.0 / 30000, 0)},
        {"negative pts", {c1}, line("0", "-3000"), frame(0, -3000, -0.1, 1.0 / 30000)},
        {"1/90000", {config("1/90000")}, line("0", "180000", "0"), frame(0, 180000, 2.0, 0)},
        {"1001/30000", {config("1001/30000")}, line("0", "3", "1"), frame(0, 3, 0.1001, 1001.0 / 30000)},
        {"wider than the bound", {c1}, line("0", "0", "1", "321x180"), fails(ShowinfoFailure::oversized), 320},
        {"square at the bound", {c1}, line("0", "0", "1", "320x320"), frame(0, 0, 0, 1.0 / 30000, 320, 320), 320},
        {"area overflows", {c1}, line("0", "0", "1", "4294967296x4294967296"), fails(ShowinfoFailure::oversized)},
        {"width 0", {c1}, line("0", "0", "1", "0x180"), fails(ShowinfoFailure::malformed)},
        {"n does not fit", {c1}, line("99999999999999999999", "0"), fails(ShowinfoFailure::malformed)},
        {"4097 bytes", {c1}, exact + "x", fails(ShowinfoFailure::oversized)},
        {"4096 bytes", {c1}, exact, frame(0, 0, 0, 1.0 / 30000)},
        {"another instance's frame", {c1}, "[Parsed_showinfo_1 @ 0x558ef0ea2f40]" + line("0", "0").substr(kTag.size()),
         kNothing},
        {"another line of this instance", {c1}, kTag + " color_range:unknown color_space:unknown", kNothing},
        {"ffmpeg's other output", {c1}, "frame=    6 fps=0.0 q=-0.0 Lsize=     338kB", kNothing},
        {"size without a following blank", {c1}, kTag + " n: 0 pts: 0 pts_time:0 pos: 4 fmt:gray s:320x180;x",
         fails(ShowinfoFailure::malformed)},
        {"first size that fits", {c1}, kTag + " n: 0 pts: 0 pts_time:0 pos: 4 s:1x2: s:abc s:16x9", frame(0, 0, 0, 0, 16, 9)},
        {"size at the end of the line", {c1}, kTag + " n: 0 pts: 0 pts_time:0 pos: 4 s:16x9", frame(0, 0, 0, 0, 16, 9)},
        {"no pts_time", {c1}, kTag + " n: 0 pts: 0 pos: 4 fmt:gray s:16x9 i:P", fails(ShowinfoFailure::malformed)},
        // ffmpeg 5.1's form.
        {"5.1 first frame", {c1}, line51("0", "0"), frame(0, 0, 0, 0)},
        {"5.1 later frame", {c1, line51("0", "0"), line51("1", "1001")}, line51("2", "2002"),
         frame(2, 2002, 2002.0 / 30000, 0)},
        {"5.1 gap", {c1, line51("0", "0")}, line51("2", "5"), fails(ShowinfoFailure::outOfOrder)},
        {"only duration", {c1},
         kTag + " n:   0 pts:      0 pts_time:0 duration:   1 pos: 48 fmt:gray sar:1/1 s:320x180 i:P",
         fails(ShowinfoFailure::malformed)},
        {"only duration_time", {c1},
         kTag + " n:   0 pts:      0 pts_time:0 duration_time:0.04 pos: 48 fmt:gray sar:1/1 s:320x180 i:P",
         fails(ShowinfoFailure::malformed)},
        {"duration fields out of place", {c1},
         kTag + " n: 0 pts: 0 pts_time:0 pos: 48 duration: 1 duration_time:0.04 fmt:gray s:320x180 i:P",
         fails(ShowinfoFailure::malformed)},
    };
    // A fresh parser per case, so no case's state leaks into another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ShowinfoParser parser(c.bound);
        // The prefix lines only need to succeed; whether they yield a frame is not checked.
        for (const std::string& text : c.before)
            ASSERT_TRUE(parser.parseLine(text).has_value()) << text;
        const Outcome outcome = parser.parseLine(c.last);
        // Compares the outcome in stages, first success against failure, then the failure kind,
        // then whether a frame is present, then each field; the times use a tolerant floating
        // comparison.
        ASSERT_EQ(outcome.has_value(), c.outcome.has_value());
        if (!outcome) {
            EXPECT_EQ(outcome.error(), c.outcome.error());
            continue;
        }
        ASSERT_EQ(outcome->has_value(), c.outcome->has_value());
        if (*outcome) {
            EXPECT_EQ((*outcome)->n, (*c.outcome)->n);
            EXPECT_EQ((*outcome)->pts, (*c.outcome)->pts);
            EXPECT_DOUBLE_EQ((*outcome)->time, (*c.outcome)->time);
            EXPECT_DOUBLE_EQ((*outcome)->duration, (*c.outcome)->duration);
            EXPECT_EQ((*outcome)->width, (*c.outcome)->width);
            EXPECT_EQ((*outcome)->height, (*c.outcome)->height);
        }
    }
}

// After configuration and one frame, three different failures must leave the expected n, the last
// pts and the time base as they were, so the next valid frame still parses.
TEST(ShowinfoParser, StateAndFailuresLeaveItUnchanged)
{
    // Before any configuration the denominator reads 1.
    ShowinfoParser parser(320);
    EXPECT_FALSE(parser.isConfigured());
    EXPECT_EQ(parser.denominator(), 1);
    // Leading zeros in the time base are dropped: "0001001/030000" is stored as "1001/30000".
    ASSERT_TRUE(parser.parseLine(config("0001001/030000")));
    EXPECT_EQ(parser.tag(), kTag);
    EXPECT_EQ(parser.timeBase(), "1001/30000");
    ASSERT_TRUE(parser.parseLine(line("0", "10")));
    EXPECT_EQ(parser.parseLine(line("1", "10")), fails(ShowinfoFailure::outOfOrder));
    EXPECT_EQ(parser.parseLine(line("1", "11", "1", "640x360")), fails(ShowinfoFailure::oversized));
    EXPECT_EQ(parser.parseLine(config("1/25")), fails(ShowinfoFailure::reconfigured));
    EXPECT_EQ(parser.expectedN(), 1);
    EXPECT_EQ(parser.lastPts(), 10);
    EXPECT_EQ(parser.timeBase(), "1001/30000");
    auto next = parser.parseLine(line("1", "11"));
    ASSERT_TRUE(next && *next);
    // Time is pts times the time base: 11 * 1001 / 30000.
    EXPECT_EQ((*next)->time, 11.0 * 1001 / 30000);
}

TEST(ShowinfoParser, FrameLogFailureMessages)
{
    // Reconfiguration gets its own explanation; the other three failures share one sentence that
    // names the failure.
    EXPECT_EQ(frameLogFailureMessage(ShowinfoFailure::reconfigured),
              "This video changes size partway through, so frames can't be taken from it. Nothing was saved.");
    EXPECT_EQ(frameLogFailureMessage(ShowinfoFailure::malformed),
              "ffmpeg's frame log could not be read (malformed). Nothing was saved.");
    EXPECT_EQ(frameLogFailureMessage(ShowinfoFailure::outOfOrder),
              "ffmpeg's frame log could not be read (outOfOrder). Nothing was saved.");
    EXPECT_EQ(frameLogFailureMessage(ShowinfoFailure::oversized),
              "ffmpeg's frame log could not be read (oversized). Nothing was saved.");
}

// The installed ffmpeg's own standard error, from the analysis pass's command line, read
// line by line as the pass reads it; its grey grids are paired with the records.
class ShowinfoReplay : public test::ChildProcessTest {};

// The clip is 50 frames at 320x180, and the analysis arguments use 320 as the bound given to the
// parser below.
TEST_F(ShowinfoReplay, ParsesEveryFrameOfTheInstalledFFmpeg)
{
    test::TempDir dir;
    const auto clip = test::makeClip(dir / "clip.mp4", 2.0, false, 50, "320x180");

    // Standard output is kept as raw grid bytes and standard error as split lines; the runner's
    // callbacks reach both through a shared pointer, under one mutex.
    struct Collected {
        std::mutex lock;
        std::string grids;
        std::vector<std::string> lines;
    };
    auto collected = std::make_shared<Collected>();
    auto splitter = std::make_shared<base::LineSplitter>(base::LineSplitter::kStreamingLineLimit);
    base::ProcessRunner runner;
    base::ProcessRunner::RunRequest request;
    request.executable = test::helpersDir() / "ffmpeg";
    request.arguments = FFmpegCommandBuilder::frameAnalysisArguments(clip, 0, std::nullopt, 320, std::nullopt);
    request.timeoutSeconds = 60;
    request.onStdout = [collected](std::string_view bytes) {
        std::lock_guard guard(collected->lock);
        collected->grids += bytes;
    };
    // Splits before locking; only this callback touches the splitter.
    request.onStderr = [collected, splitter](std::string_view bytes) {
        auto lines = splitter->feed(bytes);
        std::lock_guard guard(collected->lock);
        collected->lines.insert(collected->lines.end(), lines.begin(), lines.end());
    };
    auto status = runner.run(std::move(request));
    // The run result nests an optional inside an expected, and both must hold a value before the
    // exit code is read.
    ASSERT_TRUE(status && *status);
    ASSERT_EQ((*status)->exitCode, 0);
    // Standard error may end without a newline, so the splitter's leftover text is kept as a last
    // line.
    if (auto rest = splitter->finish())
        collected->lines.push_back(*rest);

    ShowinfoParser parser(320);
    std::vector<Frame> frames;
    for (const std::string& text : collected->lines) {
        auto parsed = parser.parseLine(text);
        // On failure the message names the failure kind and the line that caused it.
        ASSERT_TRUE(parsed) << caseName(parsed.error()) << ": " << text;
        if (*parsed)
            frames.push_back(**parsed);
    }
    ASSERT_EQ(frames.size(), 50u);
    ASSERT_TRUE(parser.timeBase());
    // 512 pts at 1/12800 is 0.04 s per frame, and 50 frames span 2.0 s.
    EXPECT_EQ(*parser.timeBase(), "1/12800");
    const std::int64_t step = frames[1].pts - frames[0].pts;
    EXPECT_EQ(step, 512);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].n, std::int64_t(i));
        EXPECT_EQ(frames[i].pts, frames[0].pts + std::int64_t(i) * step);
        EXPECT_DOUBLE_EQ(frames[i].time, double(frames[i].pts) / 12800);
        EXPECT_EQ(frames[i].width, 320);
        EXPECT_EQ(frames[i].height, 180);
    }

    // Every record has its grid; the selector takes the real pairs.
    const std::size_t gridBytes = 320 * 180;
    // Each grid is one byte per pixel, 320 * 180 = 57600 bytes, so 50 frames need 2,880,000 bytes
    // in all.
    ASSERT_EQ(collected->grids.size(), frames.size() * gridBytes);
    FrameSelector selector(FrameAnalysisSettings::defaults(), FrameSelectionMode::changes, 24, 192 << 20);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Grid i is the i-th block of gridBytes in standard output, paired with the i-th parsed
        // record.
        const auto* start = reinterpret_cast<const std::uint8_t*>(collected->grids.data()) + i * gridBytes;
        ASSERT_TRUE(selector.add(FrameGrid(std::vector<std::uint8_t>(start, start + gridBytes)), frames[i]));
    }
    auto result = std::move(selector).finish(50, false, 2.0);
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->frames.empty());
    // The selection opens with the first frame, and the last chosen frame holds no later than the
    // clip's 2.0 s.
    EXPECT_EQ(result->frames.front().reason, FrameManifest::Reason::first);
    EXPECT_LE(result->frames.back().holdsUntil, 2.0);
}

} // namespace
} // namespace kestrova::engine
