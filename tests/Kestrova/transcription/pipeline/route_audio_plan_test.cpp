// The codec and chunk choice per route and model, and the notice before recovered text.
#include "Kestrova/transcription/pipeline/recovered_transcript.h"
#include "Kestrova/transcription/pipeline/route_audio_plan.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kestrova::transcription {
namespace {

using engine::AudioExtractionCodec;

// Each row pairs a route and model ID with the whole plan routeAudioPlan must return. The
// mixed-case rows expect the same plan as their lowercase forms, so the ID match ignores case.
TEST(RouteAudioPlan, CodecAndChunkLengthByRouteAndModel)
{
    // shortChunk and timed come before codec and chunk because they are brace-initialized into
    // RouteAudioPlan in that order below.
    struct Case {
        TranscriptionRoute route;
        const char* id;
        AudioExtractionCodec codec;
        double chunk;
        bool shortChunk;
        bool timed;
    };
    const Case cases[] = {
        {TranscriptionRoute::stt, "microsoft/mai-transcribe-2", AudioExtractionCodec::flac, 30, true, true},
        {TranscriptionRoute::stt, "Microsoft/MAI-Transcribe-2", AudioExtractionCodec::flac, 30, true, true},
        {TranscriptionRoute::stt, "microsoft/mai-transcribe-1.5", AudioExtractionCodec::pcmS16LE, 300, true, false},
        {TranscriptionRoute::stt, "META/muse-voice-transcribe-1.0", AudioExtractionCodec::pcmS16LE, 300, true, false},
        {TranscriptionRoute::stt, "openai/whisper-large-v3", AudioExtractionCodec::aac, 1200, false, false},
        // Only the speech-to-text route knows the short-chunk models.
        {TranscriptionRoute::audioChat, "microsoft/mai-transcribe-2", AudioExtractionCodec::aac, 1200, false, false},
        {TranscriptionRoute::audioChat, "google/gemini-audio", AudioExtractionCodec::aac, 1200, false, false},
    };
    for (const auto& c : cases) {
        // Labels any failure with the model ID, because every row runs through the same two lines.
        SCOPED_TRACE(c.id);
        const auto plan = routeAudioPlan(c.route, c.id);
        EXPECT_EQ(plan, (RouteAudioPlan{c.shortChunk, c.timed, c.codec, c.chunk}));
    }
    // chunkFormatName gives each codec's container name: aac chunks are m4a and pcmS16LE chunks
    // are wav.
    EXPECT_EQ(chunkFormatName(AudioExtractionCodec::aac), "m4a");
    EXPECT_EQ(chunkFormatName(AudioExtractionCodec::pcmS16LE), "wav");
    EXPECT_EQ(chunkFormatName(AudioExtractionCodec::flac), "flac");
}

// Only a list of exactly one chunk whose third value is zero counts. A nonzero third value, a
// second chunk or an empty list each give false.
TEST(RouteAudioPlan, OnlyALengthlessSingleChunkIsTheWholeFile)
{
    EXPECT_TRUE(isWholeFilePlan({AudioChunk{0, 0, 0}}));
    EXPECT_FALSE(isWholeFilePlan({AudioChunk{0, 0, 12}}));
    EXPECT_FALSE(isWholeFilePlan({AudioChunk{0, 0, 0}, AudioChunk{1, 0, 0}}));
    EXPECT_FALSE(isWholeFilePlan({}));
}

TEST(RecoveredTranscript, NoticeWithSecondsAndTwoLineFeeds)
{
    // A decimal-comma locale must not change the seconds.
    const bool commaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    // The seconds are formatted with one decimal: 1260 gives "1260.0", and 29.96 rounds up to
    // "30.0".
    EXPECT_EQ(recoveredTranscriptText(1260, "Hello there."),
              "[Recovered transcript. Text received through 1260.0 seconds of the source. The requested output did "
              "not complete; timing or remaining audio may be missing.]\n\nHello there.");
    // The first 51 characters end at the "s" of "seconds", which is enough to check the rounded
    // number and the text after it.
    EXPECT_EQ(recoveredTranscriptText(29.96, "x").substr(0, 51),
              "[Recovered transcript. Text received through 30.0 s");
    // setlocale returns null for a locale that isn't installed, so the || tries French only when
    // German fails. The reset runs only when one of them took effect; otherwise the checks ran in
    // the locale already set.
    if (commaLocale)
        std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace kestrova::transcription
