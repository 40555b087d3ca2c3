// The words of job runs: log labels, the redaction of tool output, row texts for phases,
// stages and warnings, frame summaries, and the progress relay's coalescing.
#include "Kestrova/queue/job_texts.h"
#include "Kestrova/queue/progress_relay.h"
#include "Kestrova/queue/queue_texts.h"
#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/queue/transcription_job.h"
#include "presets_model/preferences.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Each pair is a stderr line and its redacted form. A leading path before ": " with a known media
// extension is stripped, ignoring letter case. A bare path becomes <redacted>, and a metadata key
// line becomes <redacted metadata>. Lines whose prefix holds a blank or an unlisted extension pass
// unchanged, and so does the empty line.
TEST(JobTexts, RedactionTable)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/me/Movies/a.mov: No such file or directory", "No such file or directory"},
        {"/usr/lib/libfoo", "<redacted>"},
        {"    title           : My holiday", "<redacted metadata>"},
        {"a.MOV: Invalid data found when processing input", "Invalid data found when processing input"},
        {"Conversion failed!", "Conversion failed!"},
        {"Stream #0:0: Video: h264", "Stream #0:0: Video: h264"},
        {"  Stream #0:0: Video: h264", "  Stream #0:0: Video: h264"}, // the key holds a blank
        {"clip.mxf: Invalid data", "clip.mxf: Invalid data"},           // not a logged extension
        {"", ""},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(redactStderrLine(line), expected) << line;
}

TEST(JobTexts, TailLinesAreTheLastFiveRedactedAndSanitised)
{
    // Blank lines are skipped before the last five are taken. So "one" and "two" drop, and
    // "/x/y.mov: four" is redacted to "four".
    std::string tail = "one\n\ntwo\nthree\n\n/x/y.mov: four\nfive\nsix\n\nseven\n";
    EXPECT_EQ(redactedTailLines(tail), (std::vector<std::string>{"three", "four", "five", "six", "seven"}));
    // The 403-character input is cut to 300, and its tab becomes "?".
    const std::string longLine = "a\tb" + std::string(400, 'x');
    const std::string sanitized = sanitizeForLog(longLine);
    EXPECT_EQ(sanitized.size(), 300u);
    EXPECT_EQ(sanitized.substr(0, 3), "a?b");
    EXPECT_EQ(sanitizeForLog("\u00e9t\u00e9\x01"), "\u00e9t\u00e9?") << "scalars, not bytes, and controls become ?";

    // A missing exit code prints "n/a". Lines after the first follow a newline and a two-space
    // indent.
    EXPECT_EQ(engineErrorSummary("clip.mov \u00B7 Clip 1", "encode", std::nullopt, {"a", "b"}),
              "clip.mov \u00B7 Clip 1 \u2014 encode exit n/a: a\n  b");
    // With no tail lines, the summary ends in ": " and nothing more.
    EXPECT_EQ(engineErrorSummary("x.mp4", "probe", 1, {}), "x.mp4 \u2014 probe exit 1: ");
    // redactedWarning redacts each line of a multi-line text separately and keeps the line breaks.
    EXPECT_EQ(redactedWarning("/home/me/a.mov: odd\nplain"), "odd\nplain");
}

TEST(JobTexts, LabelsForLogs)
{
    // Labels are lower-cased ("MP4" becomes "mp4"). An unlisted or absent extension gives "other".
    // "/a/.mp4" is "other" because std::filesystem treats ".mp4" as a stem with no extension.
    const std::vector<std::pair<fs::path, std::string>> extensions = {
        {"/a/clip.MP4", "mp4"}, {"/a/clip.mov", "mov"}, {"/a/clip.mxf", "other"}, {"/a/clip", "other"},
        {"/a/.mp4", "other"},  {"/a/x.m2ts", "m2ts"}};
    for (const auto& [path, label] : extensions)
        EXPECT_EQ(extensionLabel(path), label) << path;

    // With no descriptor the label is "unknown". A preset logs its own id, while built-in actions
    // log "action." plus their name.
    EXPECT_EQ(actionLogLabel(std::nullopt), "unknown");
    EXPECT_EQ(actionLogLabel(ActionDescriptor{ActionID::preset("mp4-h264")}), "mp4-h264");
    EXPECT_EQ(actionLogLabel(ActionDescriptor{ActionID::extractAudio()}), "action.extract-audio");
    EXPECT_EQ(actionLogLabel(ActionDescriptor{ActionID::fastCut()}), "action.fast-cut");
    EXPECT_EQ(actionLogLabel(ActionDescriptor{ActionID::transcribe()}), "action.transcribe");
    EXPECT_EQ(actionLogLabel(ActionDescriptor{ActionID::frames()}), "action.frames");

    // Halves round up (12.5 gives 13). A missing, NaN or out-of-range value such as 1e300 gives
    // -1.
    EXPECT_EQ(roundedProbeSeconds(12.5), 13);
    EXPECT_EQ(roundedProbeSeconds(12.4), 12);
    EXPECT_EQ(roundedProbeSeconds(std::nullopt), -1);
    EXPECT_EQ(roundedProbeSeconds(std::numeric_limits<double>::quiet_NaN()), -1);
    EXPECT_EQ(roundedProbeSeconds(1e300), -1);
}

TEST(JobTexts, StagePhaseAndWarningTexts)
{
    using K = TranscriptionStage::Kind;
    // A transcribing stage names "part i of n" only when the total exceeds 1. Totals of 1 or 0
    // fall back to the generic text.
    const std::vector<std::pair<TranscriptionStage, std::string>> stages = {
        {{K::preparing}, "Preparing audio\u2026"},
        {{K::transcribing, 1, 1}, "Sending and transcribing audio\u2026"},
        {{K::transcribing, 1, 0}, "Sending and transcribing audio\u2026"},
        {{K::transcribing, 2, 5}, "Sending and transcribing part 2 of 5\u2026"},
        {{K::writing}, "Writing transcript\u2026"},
    };
    for (const auto& [stage, text] : stages)
        EXPECT_EQ(transcriptionStageLabel(stage), text);

    // Encoding has no phase label, so the row shows only its progress.
    EXPECT_EQ(jobPhaseLabel(engine::JobPhase::encoding), std::nullopt);
    EXPECT_EQ(jobPhaseLabel(engine::JobPhase::copyingToDestination), "Copying to destination\u2026");
    EXPECT_EQ(jobPhaseLabel(engine::JobPhase::checkingCut), "Checking cut\u2026");
    EXPECT_EQ(framesPhaseLabel(FrameExtractionPhase::analyzing), "Finding screen changes\u2026");
    EXPECT_EQ(framesPhaseLabel(FrameExtractionPhase::extracting), "Saving frames\u2026");
    EXPECT_EQ(framesPhaseLabel(FrameExtractionPhase::publishing), "Finishing\u2026");
    EXPECT_EQ(framesWarningText(FrameWarning::budgetPruned),
              "More changes were found than the frame limit; some were left out.");

    // With no earlier note the result is the new note alone. A note equal to an existing line is
    // not repeated, and the comparison is case-sensitive.
    EXPECT_EQ(appendedWarningNote(std::nullopt, "a"), "a");
    EXPECT_EQ(appendedWarningNote("a\nb", "b"), "a\nb");
    EXPECT_EQ(appendedWarningNote("a\nb", "B"), "a\nb\nB") << "letter case counts";
}

// Builds a manifest in the given format, one frame per size pair, indexed from 1 in list order.
engine::FrameManifest manifestOf(std::vector<std::pair<int, int>> sizes, FrameImageFormat format)
{
    engine::FrameManifest manifest;
    manifest.settings.format = format;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        engine::FrameManifest::Frame frame;
        frame.index = static_cast<std::int64_t>(i + 1);
        frame.width = sizes[i].first;
        frame.height = sizes[i].second;
        manifest.frames.push_back(frame);
    }
    return manifest;
}

TEST(JobTexts, FrameSummaries)
{
    struct Case {
        std::vector<std::pair<int, int>> sizes;
        FrameImageFormat format;
        std::optional<std::int64_t> bytes;
        std::string text;
    };
    const std::vector<std::pair<int, int>> twelve(12, {1280, 720});
    // A size appears only when every frame shares one size; the mixed 1280x720 and 640x360 case
    // omits it. Bytes are omitted when unknown. 3,400,000 bytes shows as 3.4 MB, 0 shows as "Zero
    // KB", and one frame takes the singular form.
    const std::vector<Case> cases = {
        {twelve, FrameImageFormat::jpeg, 3'400'000, "12 frames \u00B7 1280\u00D7720 \u00B7 JPEG \u00B7 3.4 MB"},
        {{{1280, 720}, {640, 360}}, FrameImageFormat::png, std::nullopt, "2 frames \u00B7 PNG"},
        {{{320, 240}}, FrameImageFormat::jpeg, 0, "1 frame \u00B7 320\u00D7240 \u00B7 JPEG \u00B7 Zero KB"},
        {{}, FrameImageFormat::jpeg, std::nullopt, "0 frames \u00B7 JPEG"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framesSummaryText(manifestOf(c.sizes, c.format), c.bytes), c.text);

    test::TempDir dir;
    // a.jpg (1000 bytes) plus b.jpg (24 bytes) make the expected 1024. The 5000-byte file in sub
    // and the symlink to a.jpg are not counted. A missing folder gives nullopt rather than 0.
    test::writeFile(dir / "a.jpg", std::string(1000, 'x'));
    test::writeFile(dir / "b.jpg", std::string(24, 'x'));
    fs::create_directories(dir / "sub");
    test::writeFile(dir / "sub" / "c.jpg", std::string(5000, 'x'));
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    EXPECT_EQ(framesFolderBytes(dir.path()), 1024) << "regular files directly inside only";
    EXPECT_EQ(framesFolderBytes(dir / "missing"), std::nullopt);
}

// The Trim & convert help names the output size and quality the chosen preset really gives.
TEST(JobTexts, TrimAndConvertHelpNamesSizeAndQuality)
{
    struct Case {
        engine::Scale scale;
        std::optional<int> crf;
        const char* opening;
    };
    // A given crf reads "quality setting N", and none reads "preset quality". Each scale mode has
    // its own wording for the output size.
    const Case cases[] = {
        {engine::Scale::fitWidth(1280), 23, "Trim & convert: Web, width 1280 px, quality setting 23. "},
        {engine::Scale::fitHeight(720), std::nullopt, "Trim & convert: Web, height 720 px, preset quality. "},
        {engine::Scale::original(), 30, "Trim & convert: Web, original resolution, quality setting 30. "},
        {engine::Scale::third(), std::nullopt, "Trim & convert: Web, one-third-size video, preset quality. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opening);
        const std::string help = trimAndConvertHelpText("Web", c.scale, c.crf);
        EXPECT_TRUE(help.starts_with(c.opening)) << help;
        EXPECT_TRUE(help.ends_with("Trimmed audio is re-encoded where present; GIF has no audio.")) << help;
    }
}

TEST(ProgressRelayTest, SendsCoalesceIntoOneDeliveryOfTheLatest)
{
    auto executor = std::make_shared<ManualExecutor>();
    std::vector<std::optional<double>> delivered;
    auto relay = ProgressRelay::make(executor, [&](std::optional<double> p) { delivered.push_back(p); });
    // Three sends before any drain leave one pending delivery, which carries the latest value,
    // 0.3.
    relay->send(0.1);
    relay->send(0.2);
    relay->send(0.3);
    EXPECT_EQ(executor->pending(), 1u);
    executor->drain();
    // An unknown value is delivered like a number. The second drain finds nothing queued, so
    // exactly two deliveries are recorded.
    relay->send(std::nullopt);
    executor->drain();
    executor->drain();
    EXPECT_EQ(delivered, (std::vector<std::optional<double>>{0.3, std::nullopt}));
}

TEST(RecentErrors, KeepsTheNewestFiveWithIsoTimes)
{
    test::TempDir dir;
    presets::Preferences preferences(dir / "p.json");
    std::chrono::system_clock::time_point now =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5};
    // The clock moves one second forward on each call. The first record is stamped at :01, so
    // keeping the newest five drops e1 and leaves e2 at :02 through e6 at :06.
    RecentEngineErrors errors(preferences, [&] { return now += std::chrono::seconds(1); });
    for (int i = 1; i <= 6; ++i)
        errors.record("e" + std::to_string(i));
    const auto entries = errors.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.front(), "2026-03-04T05:00:02Z e2");
    EXPECT_EQ(entries.back(), "2026-03-04T05:00:06Z e6");
    // Storing a non-list under the key makes the next record start from an empty list.
    preferences.set(std::string(kRecentEngineErrorsKey), presets::PreferenceValue(std::int64_t{3}));
    errors.record("fresh");
    EXPECT_EQ(errors.entries().size(), 1u) << "a value that is not a list counts as empty";
}

} // namespace
} // namespace kestrova::app
