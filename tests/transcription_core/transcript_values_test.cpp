// The values a transcription carries: stage texts for the queue row, formats and their JSON.
#include "transcription_core/transcript.h"
#include "transcription_core/transcription_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrova::transcription {
namespace {

// A single part gets the whole-audio text with no numbers, while two or more parts give "part N of
// M"; 3086 checks that large numbers are written out in full.
TEST(TranscriptionPhase, QueueRowTexts)
{
    struct Case {
        TranscriptionPhase phase;
        const char* label;
    };
    const Case cases[] = {
        {PreparingAudio{}, "Preparing audio\u2026"},
        {SendingPart{1, 1}, "Sending and transcribing audio\u2026"},
        {SendingPart{2, 12}, "Sending and transcribing part 2 of 12\u2026"},
        {SendingPart{3086, 3086}, "Sending and transcribing part 3086 of 3086\u2026"},
        {WritingTranscript{}, "Writing transcript\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(transcriptionStageLabel(c.phase), c.label);
    }
}

TEST(TranscriptFormat, RawValues)
{
    // The lookup is exact and case-sensitive, so "SRT" fails, and "txt" is not a format at all;
    // the loop checks that every format round-trips through its raw value.
    EXPECT_EQ(transcriptFormatFromRaw("vtt"), TranscriptFormat::vtt);
    EXPECT_EQ(transcriptFormatFromRaw("txt"), std::nullopt);
    EXPECT_EQ(transcriptFormatFromRaw("SRT"), std::nullopt);
    for (TranscriptFormat format : kAllTranscriptFormats)
        EXPECT_EQ(transcriptFormatFromRaw(rawValue(format)), format);
}

TEST(TranscriptJson, SegmentsAndWords)
{
    const TranscriptSegment segment{1.5, 2.25, "Hi", 0, 3};
    EXPECT_EQ(toJson(segment).dump(), R"({"start":1.5,"end":2.25,"text":"Hi","speaker":0,"part":3})");
    EXPECT_EQ(toJson(TranscriptSegment{0, 1, "x", std::nullopt, std::nullopt}).dump(),
              R"({"start":0.0,"end":1.0,"text":"x"})");
    EXPECT_EQ(segmentFromJson(nlohmann::json::parse(toJson(segment).dump())), segment);

    // A word's part is neither written nor read.
    const TranscriptWord word{"Hi,", 1, 2, 4, 7};
    EXPECT_EQ(toJson(word).dump(), R"({"word":"Hi,","start":1.0,"end":2.0,"speaker":4})");
    // A "part" key in the input is dropped, and a null speaker reads as absent.
    EXPECT_EQ(wordFromJson(nlohmann::json::parse(R"({"word":"Hi,","start":1,"end":2,"speaker":4,"part":7})")),
              (TranscriptWord{"Hi,", 1, 2, 4, std::nullopt}));
    EXPECT_EQ(wordFromJson(nlohmann::json::parse(R"({"word":"a","start":0,"end":1,"speaker":null})")),
              (TranscriptWord{"a", 0, 1, std::nullopt, std::nullopt}));

    // These inputs lack a word, have a string or null start, a fractional or string speaker, or
    // are an array instead of an object; each one rejects the whole word rather than reading part
    // of it.
    for (const char* broken : {R"({"start":0,"end":1})", R"({"word":"a","start":"0","end":1})",
                               R"({"word":"a","start":null,"end":1})", R"({"word":"a","start":0,"end":1,"speaker":1.5})",
                               R"({"word":"a","start":0,"end":1,"speaker":"1"})", R"(["a",0,1])"}) {
        SCOPED_TRACE(broken);
        EXPECT_EQ(wordFromJson(nlohmann::json::parse(broken)), std::nullopt);
    }
    // A segment with no text is rejected.
    EXPECT_EQ(segmentFromJson(nlohmann::json::parse(R"({"start":0,"end":1})")), std::nullopt);
}

} // namespace
} // namespace kestrova::transcription
