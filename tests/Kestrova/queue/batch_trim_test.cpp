// The batch trim texts: which are times, their seconds, warnings, and the trim they give.
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/job_kind.h"

#include "converter_engine/preset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrova::app {
namespace {

using engine::Trim;

TEST(NormalizedTrimText, AcceptsOnlyWholeAsciiTimes)
{
    struct Case {
        const char* text;
        std::optional<std::string> normalized;
    };
    // Accepts seconds, M:SS or H:MM:SS with a fraction only on the last field. Minutes and seconds
    // fields must stay below 60, and there are at most three fields. Spaces and tabs are trimmed,
    // and otherwise the text comes back as typed, "01:30" keeping its zero. Signs, commas,
    // exponents, a trailing dot, inner spaces, empty fields, line breaks and any non-ASCII
    // character or byte are rejected.
    const Case kCases[] = {
        {"90", "90"},
        {"1:30", "1:30"},
        {"01:30", "01:30"},
        {"1:02:03", "1:02:03"},
        {"0:00:05.25", "0:00:05.25"},
        {"  12\t", "12"},
        {"1:5", "1:5"},
        {"1:59.5", "1:59.5"},
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {"1:60", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1.5:30", std::nullopt},
        {":30", std::nullopt},
        {"1:", std::nullopt},
        {"-5", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
        {"1 0", std::nullopt},
        {"1.", std::nullopt},
        {"1:100", std::nullopt},
        {"+5", std::nullopt},
        {"1e3", std::nullopt},
        // A line break is not trimmed, so the text is not a time.
        {"12\n", std::nullopt},
        {"\r\n12", std::nullopt},
        // Digits outside ASCII: Arabic-Indic five, fullwidth one.
        {"\u0665", std::nullopt},
        {"\uFF11:30", std::nullopt},
        {"1:3\u0660", std::nullopt},
        {"12\xC0", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalizedTrimText(c.text), c.normalized);
    }
}

TEST(TrimSeconds, FoldsFieldsBySixty)
{
    struct Case {
        const char* text;
        double seconds;
    };
    // Fields fold by 60: "01:02:03.5" is 3600 + 120 + 3.5 = 3723.5. The first field is not capped,
    // so "100:00" is 6000.
    constexpr Case kCases[] = {
        {"75", 75}, {"1:15", 75}, {"1:30", 90}, {"01:02:03.5", 3723.5}, {"1:02:03.5", 3723.5},
        {"2.25", 2.25}, {"0", 0}, {"0:00:05.25", 5.25}, {"100:00", 6000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(trimSeconds(c.text), c.seconds);
    }
}

TEST(BatchTrimWarning, NotATimeWinsOverOrder)
{
    struct Case {
        const char* text;
        bool inverted;
        std::optional<std::string_view> warning;
    };
    // A text that is not a time warns as such even when the range is inverted. Empty or blank text
    // is not a bad time, so it warns only when inverted.
    constexpr Case kCases[] = {
        {"abc", true, kNotATimeWarning},  {"abc", false, kNotATimeWarning}, {"", true, kInvertedTrimWarning},
        {"1:00", false, std::nullopt},    {"1:00", true, kInvertedTrimWarning}, {"", false, std::nullopt},
        {"  ", false, std::nullopt},      {"5\n", false, kNotATimeWarning},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        auto warning = batchTrimWarning(c.text, c.inverted);
        EXPECT_EQ(warning ? std::optional<std::string_view>(*warning) : std::nullopt, c.warning);
    }
}

TEST(BatchTrim, FieldsGiveProblemTrimAndLabel)
{
    struct Case {
        const char* start;
        const char* end;
        bool inverted;
        bool problem;
        std::optional<Trim> trim;
        std::optional<std::string> label;
    };
    // "Inverted" covers an equal start and end too, as with 10 and 10, and "1:00" against "59" is
    // 60 > 59. An inverted range gives no trim and no label. A bad side is a problem, but the
    // other side is still used, as in "abc" with "1:00". A missing side reads as "start" or "end"
    // in the label.
    const Case kCases[] = {
        {"10", "5", true, true, std::nullopt, std::nullopt},
        {"10", "10", true, true, std::nullopt, std::nullopt},
        {"abc", "", false, true, std::nullopt, std::nullopt},
        {"", "", false, false, std::nullopt, std::nullopt},
        {"5", "", false, false, Trim{"5", std::nullopt}, "5\u2013end"},
        {"", " 1:00 ", false, false, Trim{std::nullopt, "1:00"}, "start\u20131:00"},
        {"10", "1:00", false, false, Trim{"10", "1:00"}, "10\u20131:00"},
        {"abc", "1:00", false, true, Trim{std::nullopt, "1:00"}, "start\u20131:00"},
        {"1:00", "59", true, true, std::nullopt, std::nullopt},
        {"5", "7\n", false, true, Trim{"5", std::nullopt}, "5\u2013end"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        EXPECT_EQ(isBatchTrimInverted(c.start, c.end), c.inverted);
        EXPECT_EQ(hasBatchTrimProblem(c.start, c.end), c.problem);
        EXPECT_EQ(batchTrim(c.start, c.end), c.trim);
        EXPECT_EQ(batchTrimLabel(c.start, c.end), c.label);
    }
}

TEST(ReplacingTrim, ReplacesTheWholeTrimOfEveryKindButJoin)
{
    const Trim given{"3", std::nullopt};
    const Trim old{"1", "9"};
    // Every kind gets the same old trim set first, so each replacement can be seen.
    engine::ConversionOptions options = engine::Preset::mp4H264().options();
    options.trim = old;
    const engine::Preset preset("mp4-h264", "H.264", options, "-h264", "mp4");
    const engine::AudioExtractionOptions audio(engine::AudioExtractionCodec::aac, 192, std::nullopt, std::nullopt, old);
    TranscriptionRequest request{"model", "en", 0.5, "names", old, {TranscriptFormat::srt, true, "Kestrova"}};
    FrameExtractionOptions frames;
    frames.trim = old;
    frames.maxFrames = 12;

    // convert
    auto convert = replacingTrim(JobKind{JobKind::Convert{preset}}, given);
    const auto& converted = std::get<JobKind::Convert>(convert.value).preset;
    EXPECT_EQ(converted.options().trim, given);
    engine::ConversionOptions expectedOptions = options;
    expectedOptions.trim = given;
    // Apart from the trim, the converted preset equals the original: same id, name, options,
    // suffix and container.
    EXPECT_EQ(converted, engine::Preset("mp4-h264", "H.264", expectedOptions, "-h264", "mp4"));

    // join is unchanged
    const JobKind join{JobKind::Join{preset, {Trim{"1", "2"}, Trim{"4", "5"}}, true}};
    // A join keeps its own per-part trims.
    EXPECT_EQ(replacingTrim(join, given), join);

    auto extract = replacingTrim(JobKind{JobKind::ExtractAudio{audio}}, given);
    const auto& extracted = std::get<JobKind::ExtractAudio>(extract.value).options;
    EXPECT_EQ(extracted.trim, given);
    // Replacing the trim leaves the other audio options, such as the bitrate, alone.
    EXPECT_EQ(extracted.bitrateKbps, 192);

    EXPECT_EQ(replacingTrim(JobKind{JobKind::FastCut{old}}, given), JobKind{JobKind::FastCut{given}});

    auto transcribe = replacingTrim(JobKind{JobKind::Transcribe{request}}, given);
    TranscriptionRequest expectedRequest = request;
    expectedRequest.trim = given;
    EXPECT_EQ(transcribe, JobKind{JobKind::Transcribe{expectedRequest}});

    auto framed = replacingTrim(JobKind{JobKind::Frames{frames}}, given);
    FrameExtractionOptions expectedFrames = frames;
    expectedFrames.trim = given;
    EXPECT_EQ(framed, JobKind{JobKind::Frames{expectedFrames}});

    // An empty trim clears both sides.
    EXPECT_EQ(replacingTrim(JobKind{JobKind::FastCut{old}}, Trim{}), JobKind{JobKind::FastCut{Trim{}}});
}

TEST(JobKind, BelongsToItsChooserAction)
{
    const engine::Preset preset = engine::Preset::gifSmall();
    // A join belongs to its preset's action, just as a conversion does.
    EXPECT_EQ(JobKind{JobKind::Convert{preset}}.actionID(), ActionID::preset(preset.id()));
    EXPECT_EQ((JobKind{JobKind::Join{preset, {}, false}}.actionID()), ActionID::preset(preset.id()));
    EXPECT_EQ(JobKind{JobKind::FastCut{}}.actionID(), ActionID::fastCut());
    EXPECT_EQ(JobKind{JobKind::Frames{}}.actionID(), ActionID::frames());
    EXPECT_EQ(JobKind{JobKind::Transcribe{}}.actionID(), ActionID::transcribe());
}

} // namespace
} // namespace kestrova::app
