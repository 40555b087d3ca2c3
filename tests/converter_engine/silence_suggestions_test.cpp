/*
 * Tests for the silence-suggestion engine, covering settings validation, message round trips, how
 * `keepClips` turns a silence report and a progress log into padded keep clips, and how `analyze`
 * drives the probe and scan tools. The pure tests feed `keepClips` text built by `silences` and
 * `finished`. The fixture tests run `analyze` against real helpers or shell-script fakes that
 * leave marker files and save the graph they read on standard input. The test then checks those
 * files to see which processes started and whether a scan was given work.
 */
#include "converter_engine/silence_suggestions.h"

#include "kestrova_base/text/number_text.h"
#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace kestrova::engine::SilenceSuggestions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Non-finite values, used below to show that each of the four settings fields refuses NaN or
// infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fields are noise in dB, minimum silence, padding and minimum clip, in the order the traces
// print them.
const SilenceSettings kSettings{-40, 0.3, 0.15, 0.5};

using Ranges = std::vector<std::pair<std::string, std::string>>;

// Reduces clips to their trim texts, with "-" for an unset bound, so whole results compare in one
// equality.
Ranges rangesOf(const std::vector<ClipSelection>& clips)
{
    Ranges ranges;
    for (const auto& clip : clips)
        ranges.emplace_back(clip.trim.start.value_or("-"), clip.trim.end.value_or("-"));
    return ranges;
}

std::string finished(double duration)
{
    // A progress log that reports the full duration and then ends; for 60 s this gives
    // "out_time_us=60000000" followed by "progress=end".
    return "frame=0\nout_time_us=" + std::to_string(std::llround(duration * 1e6)) + "\nprogress=end\n";
}

std::string silences(const std::vector<std::pair<double, std::optional<double>>>& spans)
{
    // Builds a silence report with one block per span: a frame line, then a start line, then end
    // and duration lines only if the span has an end. A span with no end is a silence still open
    // when the audio stops.
    std::string text;
    for (const auto& [start, end] : spans) {
        text += "frame:1    pts:0       pts_time:0\nlavfi.silence_start=" + base::formatShortest(start) + "\n";
        if (end)
            text += "lavfi.silence_end=" + base::formatShortest(*end) + "\nlavfi.silence_duration=1\n";
    }
    return text;
}

template <typename Error, typename Result>
std::optional<Error> errorOf(const Result& result)
{
    // Yields the error only when the result failed with exactly this alternative, so a success or
    // a different error type compares unequal to the expected value.
    if (result.has_value() || !std::holds_alternative<Error>(result.error()))
        return std::nullopt;
    return std::get<Error>(result.error());
}

TEST(SilenceSuggestionTexts, MessagesRoundTrip)
{
    // Every failure's message must map back to the same failure.
    for (auto failure : {Failure::settings, Failure::source, Failure::incomplete, Failure::changed, Failure::cancelled})
        EXPECT_EQ(failureFromMessage(message(failure)), failure);
    EXPECT_EQ(message(Failure::cancelled), "Silence analysis cancelled.");
    // Lookup is case-sensitive: the lowercased message is not recognised.
    EXPECT_EQ(failureFromMessage("silence analysis cancelled."), std::nullopt);
}

TEST(SilenceSettings, Validate)
{
    struct Case {
        SilenceSettings settings;
        bool valid;
    };
    // The edges these cases pin: noise from -80 to -10 dB, minimum silence from 0.1 to 60, padding
    // from 0 to 2 (-0.0 counts as 0), and minimum clip from 0.1 to 60. NaN and infinities are
    // refused.
    const Case cases[] = {
        {{-80, 0.1, 0, 0.1}, true},
        {{-10, 60, 2, 60}, true},
        {{-40, 0.5, -0.0, 0.5}, true},
        {{-81, 0.5, 0.15, 0.5}, false},
        {{-9, 0.5, 0.15, 0.5}, false},
        {{-40, 0.05, 0.15, 0.5}, false},
        {{-40, 60.01, 0.15, 0.5}, false},
        {{-40, 0.5, 2.5, 0.5}, false},
        {{-40, 0.5, -0.01, 0.5}, false},
        {{-40, 0.5, 0.15, 61}, false},
        {{-40, 0.5, 0.15, 0.09}, false},
        {{kNaN, 0.5, 0.15, 0.5}, false},
        {{-40, kNaN, 0.15, 0.5}, false},
        {{-40, 0.5, kNaN, 0.5}, false},
        {{-40, 0.5, 0.15, kNaN}, false},
        {{-kInf, 0.5, 0.15, 0.5}, false},
        {{-40, 0.5, kInf, 0.5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings.noiseDB << " / " << c.settings.minimumSilence << " / "
                                        << c.settings.padding << " / " << c.settings.minimumClip);
        auto result = c.settings.validate();
        EXPECT_EQ(result.has_value(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(result.error(), Failure::settings);
            // `keepClips` checks settings before it reads any output, so the error is the same
            // even with a well-formed, finished report.
            EXPECT_EQ(errorOf<Failure>(keepClips("", finished(60), 60, c.settings)), Failure::settings);
        }
    }
}

TEST(SilenceKeepClips, SilencesBecomePaddedKeeps)
{
    struct Case {
        const char* name;
        std::string output;
        double duration;
        SilenceSettings settings;
        Ranges ranges;
    };
    const SilenceSettings noPadding{-40, 0.3, 0, 0.5};
    // Worked case: with silences 10–12 and 30–31 and padding 0.15, each keep grows 0.15 s into the
    // silence around it, giving 0–10.15, 11.85–30.15 and 30.85–60. A silence of 0.2 s loses 0.3 s
    // to padding, so its two keeps overlap and merge into 0–60. With no padding, the 0.3 s keep
    // between 2 and 2.3 falls under the 0.5 minimum and is dropped, while 0–0.5 is kept.
    const Case cases[] = {
        {"two silences", silences({{10, 12}, {30, 31}}), 60, kSettings,
         {{"0.000000", "10.150000"}, {"11.850000", "30.150000"}, {"30.850000", "60.000000"}}},
        {"a silence too short to cut once padded", silences({{20, 20.2}}), 60, kSettings, {{"0.000000", "60.000000"}}},
        {"a silence from the very start", silences({{0, 5}}), 60, kSettings, {{"4.850000", "60.000000"}}},
        {"audio ending in silence", silences({{55, std::nullopt}}), 60, kSettings, {{"0.000000", "55.150000"}}},
        {"a silence ending at the end", silences({{50, 60}}), 60, kSettings, {{"0.000000", "50.150000"}}},
        {"an end just past the duration", silences({{50, 60.0005}}), 60, kSettings, {{"0.000000", "50.150000"}}},
        {"no silence", "", 60, kSettings, {{"0.000000", "60.000000"}}},
        {"shorter than the minimum clip", "", 0.4, kSettings, {}},
        {"all silence", silences({{0, std::nullopt}}), 60, kSettings, {}},
        {"a short keep is dropped, not merged", silences({{1, 2}, {2.3, 5}}), 10, noPadding,
         {{"0.000000", "1.000000"}, {"5.000000", "10.000000"}}},
        {"a keep of exactly the minimum clip", silences({{0.5, 3}}), 10, noPadding,
         {{"0.000000", "0.500000"}, {"3.000000", "10.000000"}}},
        {"padding never reaches before zero", silences({{0.1, 0.2}}), 10, SilenceSettings{-40, 0.1, 2, 0.1},
         {{"0.000000", "10.000000"}}},
        {"a start a hair before the previous end", silences({{10, 12}, {11.9999995, 20}}), 60, kSettings,
         {{"0.000000", "10.150000"}, {"19.850000", "60.000000"}}},
        {"other lines and line breaks",
         "frame:0 pts:0\r\nlavfi.silence_start=10\r\n\r\nlavfi.silence_duration=2\u2028lavfi.silence_end=12\x0b"
         "lavfi.astats=1\n",
         60, kSettings, {{"0.000000", "10.150000"}, {"11.850000", "60.000000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reported duration matches the duration passed in, so only the silence report decides
        // each case.
        auto clips = keepClips(c.output, finished(c.duration), c.duration, c.settings);
        ASSERT_TRUE(clips.has_value());
        EXPECT_EQ(rangesOf(*clips), c.ranges);
        for (std::size_t i = 0; i < clips->size(); ++i) {
            // Names count from 1 in clip order, and each id is a 36-character text that differs
            // from the clip before it.
            EXPECT_EQ((*clips)[i].name, "Suggested " + std::to_string(i + 1));
            EXPECT_EQ((*clips)[i].id.size(), 36u);
            if (i > 0) {
                EXPECT_NE((*clips)[i].id, (*clips)[i - 1].id);
            }
        }
    }
}

TEST(SilenceKeepClips, IncompleteOrInconsistentReports)
{
    struct Case {
        const char* name;
        std::string output;
        std::string progress;
        double duration;
        bool accepted;
    };
    // Tolerances pinned here: a silence end may pass the duration by 1 ms but not 2 ms, and the
    // last readable `out_time_us` may fall 1 ms short of the duration but no more. The duration
    // must be above zero and at most six hours (21,600 s). An overlap of 0.01 s between silences
    // is refused.
    const Case cases[] = {
        {"an end a millisecond past the duration is still accepted", silences({{50, 60.001}}), finished(60), 60,
         true},
        {"an end past the duration", silences({{50, 60.002}}), finished(60), 60, false},
        {"an end without a start", "lavfi.silence_end=3\n", finished(60), 60, false},
        {"two starts in a row", "lavfi.silence_start=3\nlavfi.silence_start=4\n", finished(60), 60, false},
        {"a start before the previous end", silences({{10, 12}, {11.99, 20}}), finished(60), 60, false},
        {"a start past the duration", "lavfi.silence_start=60.0001\n", finished(60), 60, false},
        {"a negative start", "lavfi.silence_start=-0.5\n", finished(60), 60, false},
        {"an end before its start", "lavfi.silence_start=5\nlavfi.silence_end=4\n", finished(60), 60, false},
        {"a start that is no number", "lavfi.silence_start=abc\n", finished(60), 60, false},
        {"a start with a blank", "lavfi.silence_start= 5\n", finished(60), 60, false},
        {"an infinite start", "lavfi.silence_start=inf\n", finished(60), 60, false},
        {"a NaN end", "lavfi.silence_start=1\nlavfi.silence_end=nan\n", finished(60), 60, false},
        {"no progress=end", "", "out_time_us=60000000\nprogress=continue\n", 60, false},
        {"progress=end inside a longer line", "", "out_time_us=60000000\nprogress=ended\n", 60, false},
        {"reached a millisecond short", "", "out_time_us=59999000\nprogress=end\n", 60, true},
        {"reached more than a millisecond short", "", "out_time_us=59998999\nprogress=end\n", 60, false},
        {"the last reached time counts", "", "out_time_us=60000000\nout_time_us=30000000\nprogress=end\n", 60, false},
        {"an unreadable reached time is skipped", "", "out_time_us=60000000\nout_time_us=N/A\nprogress=end\n", 60,
         true},
        {"no reached time at all", "", "progress=end\n", 60, false},
        {"output that is not UTF-8", "lavfi.silence_start=1\n\xff\n", finished(60), 60, false},
        {"output over 4 MiB", std::string(4 * 1024 * 1024 + 1, '\n'), finished(60), 60, false},
        {"a duration of zero", "", finished(0), 0, false},
        {"a duration over six hours", "", finished(21'600.5), 21'600.5, false},
        {"a duration of six hours", "", finished(21'600), 21'600, true},
        {"a NaN duration", "", finished(60), kNaN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every refused report maps to `Failure::incomplete`, whether the text is malformed, too
        // large, not UTF-8 or unfinished.
        auto result = keepClips(c.output, c.progress, c.duration, kSettings);
        if (c.accepted)
            EXPECT_TRUE(result.has_value());
        else
            EXPECT_EQ(errorOf<Failure>(result), Failure::incomplete);
    }
}

TEST(SilenceKeepClips, AtMostFiveHundredClips)
{
    const SilenceSettings settings{-40, 0.1, 0, 0.1};
    // With no padding, `keeps - 1` one-second silences at 1–2, 3–4 and so on leave `keeps`
    // one-second keeps plus a final longer one. For 500, the last silence is 997–998 and the last
    // keep 998–1001. For 501, a silence at 999–1000 adds the keep 1000–1001, which is one clip too
    // many.
    auto report = [](int keeps) {
        std::vector<std::pair<double, std::optional<double>>> spans;
        for (int i = 0; i < keeps - 1; ++i)
            spans.push_back({i * 2.0 + 1, i * 2.0 + 2});
        return silences(spans);
    };
    const double duration = 1001;
    auto five = keepClips(report(500), finished(duration), duration, settings);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->size(), 500u);
    EXPECT_EQ(five->back().name, "Suggested 500");
    // Going over the cap is a clip-selection error rather than a `Failure`.
    EXPECT_EQ(errorOf<ClipSelection::Invalid>(keepClips(report(501), finished(duration), duration, settings)),
              ClipSelection::Invalid::count);
}

class SilenceAnalysisTest : public test::ChildProcessTest {
protected:
    Tools realTools() const
    {
        // The helpers built with the tests; the empty fourth member means no external toolchain.
        return Tools{test::helpersDir() / "ffmpeg", test::helpersDir() / "ffprobe", test::helpersDir() / "gifsicle", {}};
    }
    // A stand-in program that leaves a mark when started and then runs `script`.
    fs::path fakeTool(const std::string& name, const std::string& script)
    {
        // Writes a shell script that first touches `marker(name)` and then runs `script`. The
        // marker's presence is how tests tell that a process was started at all.
        auto path = dir / name;
        test::writeFile(path, "#!/bin/sh\ntouch '" + marker(name).string() + "'\n" + script);
        // Owner-only permissions are enough for the test process to run it.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    fs::path marker(const std::string& name) const { return dir / (name + ".started"); }
    // A fake ffmpeg's script line that keeps the graph it reads from its standard input.
    std::string keepGraph() const { return "cat > '" + graphFile().string() + "'\n"; }
    fs::path graphFile() const { return dir / "ffmpeg.graph"; }
    // Whether the fake ffmpeg was given a graph (ffmpeg starts beside the probe, but only a
    // source the probe accepted gets one).
    bool graphGiven() const { return fs::exists(graphFile()) && !test::readFile(graphFile()).empty(); }

    // Six seconds of tone, quiet from 1.5 to 2.5 and from 4 to 4.8 seconds.
    fs::path clipWithSilences()
    {
        // Writes a 6 s clip whose audio is muted from 1.5–2.5 s and from 4–4.8 s; the video stream
        // runs alongside it.
        auto path = dir / "talk.mp4";
        test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=6", "-f", "lavfi", "-i",
                         "sine=f=440:d=6,volume=enable='between(t,1.5,2.5)+between(t,4,4.8)':volume=0", "-c:v",
                         "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", path.string()});
        return path;
    }

    test::TempDir dir;
};

TEST_F(SilenceAnalysisTest, SuggestsTheSpansBetweenSilences)
{
    auto clip = clipWithSilences();
    base::CancelToken cancel;
    const SilenceSettings settings{-40, 0.3, 0.1, 0.5};
    // Padding 0.1 should place the keeps about 0.1 s inside each quiet span.
    auto clips = analyze(clip, realTools(), cancel, settings);
    ASSERT_TRUE(clips.has_value()) << (clips ? "" : std::to_string(clips.error().index()));
    ASSERT_EQ(clips->size(), 3u);
    // From the quiet spans and padding 0.1: 1.5 + 0.1 = 1.6 and 2.5 − 0.1 = 2.4; 4 + 0.1 = 4.1 and
    // 4.8 − 0.1 = 4.7. A 0.05 s tolerance absorbs encoder timing.
    const double expected[3][2] = {{0, 1.6}, {2.4, 4.1}, {4.7, 6}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& c = (*clips)[i];
        EXPECT_EQ(c.name, "Suggested " + std::to_string(i + 1));
        ASSERT_TRUE(c.trim.start && c.trim.end);
        for (const auto* text : {&*c.trim.start, &*c.trim.end}) {
            auto point = text->find('.');
            ASSERT_NE(point, std::string::npos);
            // Trim texts always carry exactly six decimals.
            EXPECT_EQ(text->size() - point - 1, 6u) << *text;
        }
        EXPECT_NEAR(base::parseDoubleWhole(*c.trim.start).value_or(-1), expected[i][0], 0.05);
        EXPECT_NEAR(base::parseDoubleWhole(*c.trim.end).value_or(-1), expected[i][1], 0.05);
    }
    // The outer bounds are exact: the first keep starts at 0 and the last ends at the full
    // duration.
    EXPECT_EQ(*(*clips)[0].trim.start, "0.000000");
    EXPECT_EQ(*(*clips)[2].trim.end, "6.000000");
}

TEST_F(SilenceAnalysisTest, AudioShorterThanTheVideoEndsInSilence)
{
    auto clip = dir / "short-audio.mp4";
    // A 4 s video with only 2.5 s of tone: the missing audio at the end must count as silence.
    test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:d=2.5",
                     "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip.string()});
    base::CancelToken cancel;
    auto clips = analyze(clip, realTools(), cancel, {-40, 0.3, 0.1, 0.5});
    ASSERT_TRUE(clips.has_value());
    ASSERT_EQ(clips->size(), 1u);
    EXPECT_EQ((*clips)[0].trim.start, "0.000000");
    // 2.5 s of audio plus 0.1 s of padding gives an end near 2.6.
    EXPECT_NEAR(base::parseDoubleWhole((*clips)[0].trim.end.value_or("")).value_or(-1), 2.6, 0.05);
}

TEST_F(SilenceAnalysisTest, SourcesThatCannotBeAnalysed)
{
    auto silentVideo = test::makeClip(dir / "no-audio.mp4", 1.0, false);
    auto audioOnly = dir / "tone.m4a";
    test::runFFmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", audioOnly.string()});
    fs::create_directory(dir / "folder.mp4");
    // The contents do not matter, because the fake probe reports 21,601 s for this file.
    test::writeFile(dir / "long.mp4", "a stand-in for a seven-hour video");
    // ffprobe's answer for a video a second over six hours.
    auto longProbe = fakeTool("ffprobe-long", R"(cat <<'JSON'
{"streams":[{"index":0,"codec_type":"video","codec_name":"h264","width":16,"height":16,"duration":"21601.0"},
            {"index":1,"codec_type":"audio","codec_name":"aac"}],
 "format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"21601.000000","start_time":"0.000000"}}
JSON
)");
    Tools tools = realTools();
    // It waits as ffmpeg does and ignores SIGTERM: an unused scan must be killed, not left to end.
    tools.ffmpeg = fakeTool("ffmpeg", "trap '' TERM\n" + keepGraph() + "sleep 60\n");
    // Same fake ffmpeg, but with the probe swapped for one that reports a duration over six hours.
    Tools longTools = tools;
    longTools.ffprobe = longProbe;

    struct Case {
        const char* name;
        fs::path source;
        const Tools& tools;
    };
    const Case cases[] = {
        {"a video without audio", silentVideo, tools},
        {"audio without a picture", audioOnly, tools},
        {"a folder", dir / "folder.mp4", tools},
        {"longer than six hours", dir / "long.mp4", longTools},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::CancelToken cancel;
        auto started = std::chrono::steady_clock::now();
        // Each unusable source must fail as `Failure::source` well within ffmpeg's 60 s sleep, and
        // without cancelling the caller's token.
        EXPECT_EQ(errorOf<Failure>(analyze(c.source, c.tools, cancel, kSettings)), Failure::source);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_FALSE(cancel.isCancelled());
    }
    // The long case truly reached its fake probe; it was the reported duration that refused the
    // source.
    EXPECT_TRUE(fs::exists(marker("ffprobe-long")));
    EXPECT_FALSE(graphGiven()) << "no scan may run for a source that cannot be analysed";

    base::CancelToken cancel;
    // A path that does not exist comes back as a system error carrying ENOENT, not as
    // `Failure::source`.
    auto missing = errorOf<base::SysError>(analyze(dir / "missing.mp4", tools, cancel, kSettings));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->code, ENOENT);
}

TEST_F(SilenceAnalysisTest, BadSettingsStartNoProcess)
{
    // Both fakes fail at once, so the test only passes if settings are refused before either one
    // is launched.
    Tools tools{fakeTool("ffmpeg", "exit 1\n"), fakeTool("ffprobe", "exit 1\n"), dir / "gifsicle", {}};
    test::writeFile(dir / "in.mp4", "video");
    base::CancelToken cancel;
    // Padding 2.5 is above the 2 s limit.
    EXPECT_EQ(errorOf<Failure>(analyze(dir / "in.mp4", tools, cancel, {-40, 0.5, 2.5, 0.5})),
              Failure::settings);
    EXPECT_FALSE(fs::exists(marker("ffmpeg")));
    EXPECT_FALSE(fs::exists(marker("ffprobe")));
}

TEST_F(SilenceAnalysisTest, ProbeFailuresPassOn)
{
    test::writeFile(dir / "in.mp4", "video");
    Tools tools = realTools();
    // The real ffprobe rejects a file holding only the text "video", so the probe error must pass
    // through unchanged.
    tools.ffmpeg = fakeTool("ffmpeg", keepGraph() + "exit 1\n");
    {
        base::CancelToken cancel;
        auto error = errorOf<MediaProbeError>(analyze(dir / "in.mp4", tools, cancel, kSettings));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, MediaProbeError::Kind::ffprobeFailed);
    }
    {
        base::CancelToken cancel;
        // A token cancelled before the call turns the same run into `Failure::cancelled`.
        cancel.cancel(1);
        EXPECT_EQ(errorOf<Failure>(analyze(dir / "in.mp4", tools, cancel, kSettings)),
                  Failure::cancelled);
    }
    // In neither case does the scan receive a graph.
    EXPECT_FALSE(graphGiven());
}

TEST_F(SilenceAnalysisTest, ScanOutcomes)
{
    auto clip = test::makeClip(dir / "clip.mp4", 1.0);
    // The scan's source path is its eighth argument.
    const std::string progressEnd = "echo out_time_us=1000000 >&2; echo progress=end >&2\n";
    struct Case {
        const char* name;
        std::string script;
        std::optional<Failure> failure;
    };
    // A change to the source during the scan is caught through its timestamp or its size. A failed
    // exit, a missing `progress=end`, or more than 4 MiB of output all make the scan incomplete.
    const Case cases[] = {
        {"a clean scan", progressEnd, std::nullopt},
        {"the source touched meanwhile", "touch -d '2001-01-01' \"${10}\"\n" + progressEnd, Failure::changed},
        {"the source grown meanwhile", "echo more >> \"${10}\"\n" + progressEnd, Failure::changed},
        {"a failed exit", progressEnd + "exit 1\n", Failure::incomplete},
        {"no end of progress", "echo out_time_us=1000000 >&2\n", Failure::incomplete},
        {"output over 4 MiB", "head -c 4200000 /dev/zero | tr '\\0' '\\n'\n" + progressEnd, Failure::incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = dir / "source.mp4";
        // A fresh copy for each case, since some scripts change the source.
        fs::copy_file(clip, source, fs::copy_options::overwrite_existing);
        Tools tools = realTools();
        tools.ffmpeg = fakeTool("ffmpeg", keepGraph() + c.script);
        base::CancelToken cancel;
        auto result = analyze(source, tools, cancel, {-40, 0.3, 0, 0.5});
        if (!c.failure) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(rangesOf(*result), (Ranges{{"0.000000", "1.000000"}}));
            // The graph given on standard input must equal `scanGraph` for the 1 s duration and
            // these settings.
            EXPECT_EQ(test::readFile(graphFile()), scanGraph(1.0, {-40, 0.3, 0, 0.5}));
        } else {
            EXPECT_EQ(errorOf<Failure>(result), c.failure);
        }
    }
}

TEST_F(SilenceAnalysisTest, CancellingTheScan)
{
    auto clip = test::makeClip(dir / "clip.mp4", 1.0);
    Tools tools = realTools();
    // The fake touches "scanning" once it holds the graph, then hangs, so cancelling is the only
    // way the scan ends.
    tools.ffmpeg = fakeTool("ffmpeg", keepGraph() + "touch '" + (dir / "scanning").string() + "'\n"
                                          + test::fakeToolCommand(test::FakeToolMode::hang));
    {
        base::CancelToken cancel;
        cancel.cancel(1);
        EXPECT_EQ(errorOf<Failure>(analyze(clip, tools, cancel, kSettings)), Failure::cancelled);
        // A pre-cancelled token stops `analyze` before ffmpeg is even started.
        EXPECT_FALSE(fs::exists(marker("ffmpeg")));
    }
    // While probing, the waiting ffmpeg ignores SIGTERM: it is killed after the grace.
    Tools probing = tools;
    probing.ffprobe = fakeTool("ffprobe", test::fakeToolCommand(test::FakeToolMode::hang));
    probing.ffmpeg = fakeTool("ffmpeg-stubborn", "trap '' TERM\ntouch '" + (dir / "waiting").string() + "'\n"
                                                     + keepGraph() + "sleep 60\n");
    struct Case {
        const char* name;
        Tools tools;
        // The canceller waits for every listed file before it cancels. During the probe, it waits
        // until both the hanging ffprobe and the waiting ffmpeg have started.
        std::vector<fs::path> cancelWhen;
        bool graphExpected;
    };
    const Case cases[] = {
        {"during the scan", tools, {dir / "scanning"}, true},
        {"during the probe", probing, {dir / "waiting", marker("ffprobe")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's graph, so `graphGiven` reflects only this run.
        fs::remove(graphFile());
        base::CancelToken cancel;
        std::thread canceller([&] {
            for (const auto& file : c.cancelWhen)
                test::waitForFile(file);
            cancel.cancel(1);
        });
        auto started = std::chrono::steady_clock::now();
        auto result = analyze(clip, c.tools, cancel, kSettings);
        // Joined before the checks, so the token and the case outlive the thread.
        canceller.join();
        EXPECT_EQ(errorOf<Failure>(result), Failure::cancelled);
        // The 10 s limit shows the SIGTERM-ignoring ffmpeg was killed rather than left to finish
        // its 60 s sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(graphGiven(), c.graphExpected);
    }
}

TEST(SilenceScanArguments, NumbersWithSixDecimals)
{
    // The source path stays a single argument even when it contains a space. Only the file and
    // pipe protocols are allowed, and the audio graph is read from standard input.
    EXPECT_EQ(scanArguments("/media/a b.mp4"),
              (std::vector<std::string>{"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode",
                                        "-protocol_whitelist", "file,pipe", "-i", "/media/a b.mp4", "-map", "0:a:0",
                                        "-filter_script:a:0", "pipe:0", "-progress", "pipe:2", "-f", "null", "-"}));
    // Numbers print with six decimals: 60.5 becomes 60.500000 and -35.5 becomes -35.500000dB. The
    // duration serves both as the pad length and as the trim length, and the silence report goes
    // to stdout.
    EXPECT_EQ(scanGraph(60.5, {-35.5, 0.25, 0.15, 0.5}),
              "aresample=async=1:first_pts=0,apad=whole_dur=60.500000,atrim=duration=60.500000,"
              "silencedetect=n=-35.500000dB:d=0.250000,ametadata=mode=print:file='pipe\\:1'");
}

} // namespace
} // namespace kestrova::engine::SilenceSuggestions
