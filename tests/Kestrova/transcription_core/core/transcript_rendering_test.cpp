// Transcripts rendered as plain text, SRT and WebVTT, and the failures of bad timings.
#include "Kestrova/transcription_core/core/transcript_rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::transcription {
namespace {

using enum TranscriptFormat;
// Exercises render, which turns a transcript's text and timed segments into plain text, SRT or
// WebVTT, along with its helpers for milliseconds, timestamps, cue escaping and speaker prefixes.
// Plain text without labels is the given text untouched. Every other output is built from
// segments: blank ones are skipped, the rest are stably sorted by start, checked for timing and
// speaker values, then numbered or prefixed. Every timing or value problem fails with one
// invalid-timing error, and a caller's check hook runs at fixed points so it can stop the work by
// throwing.
constexpr auto kRenderInvalid = TranscriptFormattingError::invalidTiming;

TranscriptSegment segment(double start, double end, std::string text, std::optional<std::int64_t> speaker = {},
                          std::optional<std::int64_t> part = {})
{
    return {start, end, std::move(text), speaker, part};
}

// The two segments touch at 1.5 s without overlapping, which SRT and WebVTT accept. Speakers 0 and
// 1 print as Speaker 1 and Speaker 2.
const std::vector<TranscriptSegment> kHelloWorld = {segment(0.0, 1.5, "Hello", 0), segment(1.5, 3.0, "world", 1)};

struct RenderCase {
    const char* name;
    TranscriptFormat format;
    std::string text;
    std::vector<TranscriptSegment> segments;
    bool labels;
    // Holds either the exact output or the error render must give.
    std::expected<std::string, TranscriptFormattingError> result;
};

TEST(TranscriptRender, Formats)
{
    // NaN times mark where segments go unchecked: plain text without labels and blank segments
    // never reach the timing checks.
    const double nan = std::nan("");
    // Blank text returns before segments are looked at: SRT and plain text give an empty string,
    // WebVTT only its header. Speakers and parts are validated even when labels are off. A part
    // prints as given and a speaker as one higher, and a part without a speaker adds no prefix.
    // 9223372036854775.808 s is exactly 2^63 ms, the first count a signed 64-bit value cannot
    // hold.
    const RenderCase cases[] = {
        {"srt", srt, "Hello world", kHelloWorld, false,
         "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n2\n00:00:01,500 --> 00:00:03,000\nworld\n"},
        {"vtt", vtt, "Hello world", kHelloWorld, false,
         "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.500\nHello\n\n2\n00:00:01.500 --> 00:00:03.000\nworld\n"},
        {"text with labels", text, "Hello world", kHelloWorld, true, "Speaker 1: Hello\n\nSpeaker 2: world"},
        {"srt with labels and parts", srt, "x", {segment(0, 1, "a", 2, 3), segment(1, 2, "b", std::nullopt, 3)}, true,
         "1\n00:00:00,000 --> 00:00:01,000\nPart 3, Speaker 3: a\n\n2\n00:00:01,000 --> 00:00:02,000\nb\n"},
        {"labels off print no prefix", srt, "x", {segment(0, 1, "a", 4)}, false, "1\n00:00:00,000 --> 00:00:01,000\na\n"},
        {"text without labels is the text byte for byte, segments unseen", text, "  raw\r\n ", {segment(nan, -1, "x")},
         false, "  raw\r\n "},
        {"empty text without labels", text, "", {}, false, ""},
        {"blank text as srt", srt, " \n", kHelloWorld, false, ""},
        {"blank text as text with labels", text, "\t", kHelloWorld, true, ""},
        {"blank text as vtt", vtt, "  ", kHelloWorld, false, "WEBVTT\n\n"},
        {"no segments", srt, "words", {}, false, std::unexpected(kRenderInvalid)},
        {"only blank segments", vtt, "words", {segment(0, 1, " \n")}, false, std::unexpected(kRenderInvalid)},
        {"only blank segments with labels", text, "words", {segment(0, 1, "")}, true, std::unexpected(kRenderInvalid)},
        {"blank segment skipped even with bad times; numbering without gaps", srt, "x",
         {segment(0, 1, "a"), segment(nan, -4, "  "), segment(2, 3, "b")}, false,
         "1\n00:00:00,000 --> 00:00:01,000\na\n\n2\n00:00:02,000 --> 00:00:03,000\nb\n"},
        {"sorted by start", srt, "x", {segment(5, 6, "late"), segment(1, 2, "early")}, false,
         "1\n00:00:01,000 --> 00:00:02,000\nearly\n\n2\n00:00:05,000 --> 00:00:06,000\nlate\n"},
        {"equal starts keep input order", text, "x",
         {segment(5, 6, "late"), segment(1, 2, "first"), segment(1, 3, "second", 0)}, true,
         "first\n\nSpeaker 1: second\n\nlate"},
        {"overlap fails srt", srt, "x", {segment(0, 2, "a"), segment(1, 3, "b")}, false, std::unexpected(kRenderInvalid)},
        {"overlap fails vtt", vtt, "x", {segment(0, 2, "a"), segment(1, 3, "b")}, false, std::unexpected(kRenderInvalid)},
        {"overlap renders as text with labels", text, "x", {segment(0, 2, "a"), segment(1, 3, "b", 0)}, true,
         "a\n\nSpeaker 1: b"},
        {"under a millisecond", srt, "x", {segment(1.0, 1.0004, "a")}, false, std::unexpected(kRenderInvalid)},
        {"end before start", srt, "x", {segment(2, 1, "a")}, false, std::unexpected(kRenderInvalid)},
        {"negative start", srt, "x", {segment(-0.5, 1, "a")}, false, std::unexpected(kRenderInvalid)},
        {"negative zero start passes", srt, "x", {segment(-0.0, 1, "a")}, false, "1\n00:00:00,000 --> 00:00:01,000\na\n"},
        {"infinite end", srt, "x", {segment(0, std::numeric_limits<double>::infinity(), "a")}, false,
         std::unexpected(kRenderInvalid)},
        {"milliseconds reaching 2^63", srt, "x", {segment(0, 9223372036854775.808, "a")}, false,
         std::unexpected(kRenderInvalid)},
        {"negative speaker, even with labels off", srt, "x", {segment(0, 1, "a", -1)}, false, std::unexpected(kRenderInvalid)},
        {"largest speaker", text, "x", {segment(0, 1, "a", std::numeric_limits<std::int64_t>::max())}, true,
         std::unexpected(kRenderInvalid)},
        {"part below 1", srt, "x", {segment(0, 1, "a", 0, 0)}, false, std::unexpected(kRenderInvalid)},
        {"cue lines trimmed, blank lines dropped", srt, "x", {segment(0, 1, "  one  \r\n\r\n two \u2028\u3000")},
         false, "1\n00:00:00,000 --> 00:00:01,000\none\ntwo\n"},
        {"text keeps inner lines", text, "x", {segment(0, 1, " one \n\n two ", 0)}, true, "Speaker 1: one \n\n two"},
        {"hours do not wrap", vtt, "x", {segment(360'000, 360'001, "a")}, false,
         "WEBVTT\n\n1\n100:00:00.000 --> 100:00:01.000\na\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty check hook is passed, so only the output is compared.
        EXPECT_EQ(render(c.format, c.text, c.segments, c.labels, {}), c.result);
        // A kept export renders the same.
        EXPECT_EQ(render(TranscriptExport{c.text, c.segments, c.labels}, c.format), c.result);
    }
}

TEST(TranscriptRender, Timestamps)
{
    struct Case {
        double seconds;
        char separator;
        const char* text;
    };
    // 1.0625 s is 1062.5 ms and rounds up to 063, while 3599.9994 s is 3599999.4 ms and rounds
    // down to 999. 360000 s prints as 100 hours rather than wrapping.
    const Case cases[] = {
        {1.0625, ',', "00:00:01,063"}, {360'000, ',', "100:00:00,000"}, {0, '.', "00:00:00.000"},
        {3'599.9994, '.', "00:59:59.999"}, {86'399.5, ',', "23:59:59,500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Conversion can fail for times that do not fit, so the result is checked before
        // formatting.
        const auto ms = millisecondsOf(c.seconds);
        ASSERT_TRUE(ms);
        EXPECT_EQ(formatTranscriptTimestamp(*ms, c.separator), c.text);
    }
}

TEST(TranscriptRender, Escaping)
{
    struct Case {
        const char* text;
        const char* srtText;
        const char* vttText;
    };
    // SRT escapes only angle brackets and leaves ampersands alone. WebVTT also escapes the
    // ampersand, so an existing &lt; becomes &amp;lt;. Both trim each line, turn CR, CRLF, NEL and
    // paragraph separators into newlines, and drop blank lines.
    const Case cases[] = {
        {"a < b & c", "a &lt; b & c", "a &lt; b &amp; c"},
        {"&lt;", "&lt;", "&amp;lt;"},
        {"<i>x</i>", "&lt;i&gt;x&lt;/i&gt;", "&lt;i&gt;x&lt;/i&gt;"},
        {"  first \r\n second  ", "first\nsecond", "first\nsecond"},
        {"a\rb\u0085c\u2029d", "a\nb\nc\nd", "a\nb\nc\nd"},
        {"\t\n \n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escapeVTTText(c.text, srt), c.srtText);
        EXPECT_EQ(escapeVTTText(c.text, vtt), c.vttText);
    }
}

TEST(TranscriptRender, SpeakerPrefixes)
{
    // Speaker indexes start at 0 and print one higher; a part alone adds no prefix.
    EXPECT_EQ(speakerPrefix("hi", 0, std::nullopt), "Speaker 1: hi");
    EXPECT_EQ(speakerPrefix("hi", std::nullopt, 2), "hi");
    EXPECT_EQ(speakerPrefix("hi", 9, 12), "Part 12, Speaker 10: hi");
    // The largest int64 speaker prints 9223372036854775808, one past the int64 range, so
    // speakerPrefix itself does not overflow. render still refuses that speaker, as the
    // largest-speaker case shows.
    EXPECT_EQ(speakerPrefix("hi", std::numeric_limits<std::int64_t>::max(), std::nullopt),
              "Speaker 9223372036854775808: hi");
}

TEST(TranscriptRender, CancellationPassesThroughAtEveryStage)
{
    struct Stop {};
    // The check is called once up front, then per segment, per neighbouring pair and per cue:
    // stopping at each call in turn must surface the caller's error every time.
    const std::vector<TranscriptSegment> segments = {segment(0, 1, "a"), segment(1, 2, "b"), segment(2, 3, "c")};
    int calls = 0;
    // A hook that never throws lets render succeed and counts every call made on the success path.
    ASSERT_TRUE(render(srt, "x", segments, false, [&] { ++calls; }));
    EXPECT_EQ(calls, 1 + 3 + 2 + 3);
    // Each pass throws at a later call, so every one of the nine stopping points is hit once.
    for (int stopAt = 1; stopAt <= calls; ++stopAt) {
        int seen = 0;
        // Stop must come out of render unchanged rather than being turned into a formatting error.
        EXPECT_THROW(render(srt, "x", segments, false, [&] {
                         if (++seen == stopAt)
                             throw Stop{};
                     }),
                     Stop)
            << stopAt;
    }
}

} // namespace
} // namespace kestrova::transcription
