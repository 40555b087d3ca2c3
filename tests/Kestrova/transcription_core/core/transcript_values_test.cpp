// The values a transcription carries: stage texts for the queue row, formats and their JSON.
#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrova::transcription {
namespace {

// Checks the small values around a transcription: the queue-row label for each phase, each
// format's raw string and its strict parse, and the JSON form of segments and words. Encoding
// leaves out absent optional fields, and decoding yields nothing unless every required member is
// present with the right type.
TEST(TranscriptionPhase, QueueRowTexts)
{
    struct Case {
        TranscriptionPhase phase;
        const char* label;
    };
    // A single part reads as plain sending; only several parts show part N of M. Every label ends
    // in an ellipsis character.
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
    EXPECT_EQ(transcriptFormatFromRaw("vtt"), TranscriptFormat::vtt);
    // Parsing is exact and case-sensitive, so neither txt nor SRT maps to a format.
    EXPECT_EQ(transcriptFormatFromRaw("txt"), std::nullopt);
    EXPECT_EQ(transcriptFormatFromRaw("SRT"), std::nullopt);
    // Every format's raw value parses back to the same format.
    for (TranscriptFormat format : kAllTranscriptFormats)
        EXPECT_EQ(transcriptFormatFromRaw(rawValue(format)), format);
}

TEST(TranscriptJson, SegmentsAndWords)
{
    const TranscriptSegment segment{1.5, 2.25, "Hi", 0, 3};
    // Times are written as doubles, so whole numbers appear as 0.0 and 1.0, and an absent speaker
    // or part is left out.
    EXPECT_EQ(toJson(segment).dump(), R"({"start":1.5,"end":2.25,"text":"Hi","speaker":0,"part":3})");
    EXPECT_EQ(toJson(TranscriptSegment{0, 1, "x", std::nullopt, std::nullopt}).dump(),
              R"({"start":0.0,"end":1.0,"text":"x"})");
    // A segment survives a dump and parse unchanged.
    EXPECT_EQ(segmentFromJson(nlohmann::json::parse(toJson(segment).dump())), segment);

    // A word's part is never written, and an absent speaker is left out.
    EXPECT_EQ(toJson(TranscriptWord{"Hi,", 1, 2, 4, 7}).dump(), R"({"word":"Hi,","start":1.0,"end":2.0,"speaker":4})");
    EXPECT_EQ(toJson(TranscriptWord{"a", 1, 2, std::nullopt, 4}).dump(), R"({"word":"a","start":1.0,"end":2.0})");
    EXPECT_EQ(toJson(TranscriptWord{"a", 1, 2, 0, std::nullopt}).dump(),
              R"({"word":"a","start":1.0,"end":2.0,"speaker":0})");
    // A segment without text is not decoded.
    EXPECT_EQ(segmentFromJson(nlohmann::json::parse(R"({"start":0,"end":1})")), std::nullopt);
}

TEST(TranscriptWord, DecodesOnlyCompleteWords)
{
    struct Case {
        const char* json;
        std::optional<TranscriptWord> word;
    };
    // Integer times read as doubles, and a null speaker reads as absent. A string or null time, a
    // non-string word, a fractional or string speaker, a missing member or a non-object gives
    // nothing.
    const Case cases[] = {
        // A part in the JSON is never read; unknown members are ignored.
        {R"({"word":"Hi,","start":1,"end":2,"speaker":4,"part":7})", TranscriptWord{"Hi,", 1, 2, 4, std::nullopt}},
        {R"({"word":"Hi,","start":0.5,"end":1,"speaker":2,"part":3,"extra":true})",
         TranscriptWord{"Hi,", 0.5, 1.0, 2, std::nullopt}},
        {R"({"word":"a","start":0,"end":1,"speaker":null})", TranscriptWord{"a", 0, 1, std::nullopt, std::nullopt}},
        {R"({"word":"a","start":0})", std::nullopt},
        {R"({"start":0,"end":1})", std::nullopt},
        {R"({"word":7,"start":0,"end":1})", std::nullopt},
        {R"({"word":"a","start":"0","end":1})", std::nullopt},
        {R"({"word":"a","start":null,"end":1})", std::nullopt},
        {R"({"word":"a","start":0,"end":1,"speaker":1.5})", std::nullopt},
        {R"({"word":"a","start":0,"end":1,"speaker":"1"})", std::nullopt},
        {R"(["a",0,1])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(wordFromJson(nlohmann::json::parse(c.json)), c.word);
    }
}

} // namespace
} // namespace kestrova::transcription
