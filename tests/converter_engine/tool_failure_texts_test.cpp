/*
 * Tests for the texts shown when a tool run is cancelled or fails. Cancellation texts name how far
 * the stop escalated and append any detail on a new line. Decoder errors in stderr are matched
 * without regard to case, and HEVC and AV1 errors are turned into user-facing advice.
 */
#include "converter_engine/tool_failure_texts.h"

#include <gtest/gtest.h>

namespace kestrova::engine {

using base::CancellationOutcome;
namespace {

using Escalation = CancellationOutcome::Escalation;

constexpr const char* kHEVCText =
    "H.265 (HEVC) video isn't supported in this edition due to licensing restrictions. "
    "Export an H.264 copy first (with a video editor's Export command), then convert that copy.";
constexpr const char* kAV1Text =
    "This is an AV1 video, which this app can create but not read back on this computer. "
    "Convert from the original (non-AV1) file instead.";

// A non-empty detail follows a newline, even a detail of "\n"; an empty detail adds nothing, and
// no escalation leaves just "cancelled".
TEST(ToolFailureTexts, DescribeCancellation)
{
    struct Case {
        std::optional<Escalation> escalation;
        const char* detail;
        const char* text;
    };
    const Case kCases[] = {
        {Escalation::notLaunched, "", "cancelled (before launch)"},
        {Escalation::terminatedGracefully, "", "cancelled (SIGTERM)"},
        {Escalation::requiredSigkill, "", "cancelled (required SIGKILL)"},
        {Escalation::requiredSigkill, "x", "cancelled (required SIGKILL)\nx"},
        {std::nullopt, "", "cancelled"},
        {std::nullopt, "frame=  10\nExiting", "cancelled\nframe=  10\nExiting"},
        {Escalation::terminatedGracefully, "\n", "cancelled (SIGTERM)\n\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeCancellation(c.escalation, c.detail), c.text);
    }
}

TEST(ToolFailureTexts, FriendlyDecoderError)
{
    struct Case {
        const char* stderrText;
        std::optional<std::string> friendly;
    };
    // Matching ignores case, wherever the phrase sits in the text. The phrase must have exactly
    // one space before the codec name, and invalid UTF-8 bytes elsewhere do not stop the match.
    // When both codecs are named, HEVC's text is chosen.
    const Case kCases[] = {
        {"[matroska] No decoder found for: hevc\nError opening input", kHEVCText},
        {"NO DECODER FOUND FOR: HEVC", kHEVCText},
        {"Stream #0:0: No decoder found for: HEVC", kHEVCText},
        {"Your platform doesn't Support Hardware Accelerated AV1 Decoding.", kAV1Text},
        {"no decoder found for: av1", kAV1Text},
        {"no decoder found for: av1\nno decoder found for: hevc", kHEVCText}, // HEVC wins
        {"no decoder found for:  hevc", std::nullopt},
        {"no decoder found for: h264", std::nullopt},
        {"Invalid data found when processing input", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe no decoder found for: hevc", kHEVCText}, // stray bytes do not hide the phrase
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stderrText);
        EXPECT_EQ(friendlyDecoderError(c.stderrText), c.friendly);
    }
}

TEST(ToolFailureTexts, FailureTextOfAFailedRun)
{
    const std::string tail = "Error while decoding stream #0:0: No decoder found for: hevc";
    // A known decoder error puts the friendly text first, then a blank line, then the raw tail;
    // any other tail is returned as is.
    EXPECT_EQ(describeToolFailure(tail), std::string(kHEVCText) + "\n\n" + tail);
    EXPECT_EQ(describeToolFailure("Conversion failed!"), "Conversion failed!");
}

} // namespace
} // namespace kestrova::engine
