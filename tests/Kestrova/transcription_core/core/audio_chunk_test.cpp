// Routes chosen from a model's modalities, audio cut into overlapping chunks, chunk texts joined.
#include "Kestrova/transcription_core/core/audio_chunk.h"
#include "Kestrova/transcription_core/core/transcription_route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::transcription {
namespace {

using Names = std::optional<std::vector<std::string>>;

// Names are trimmed and case-folded, then compared whole, so " Transcription \n" matches but
// "transcriptions" and "audio_input" do not. A transcription output gives stt whatever the inputs.
// Otherwise audio input gives audioChat, then video gives videoChat, and anything else is
// unsupported.
TEST(TranscriptionRoute, ClassifiesByWholeNormalisedNames)
{
    struct Case {
        const char* name;
        Names inputs;
        Names outputs;
        TranscriptionRoute route;
    };
    using enum TranscriptionRoute;
    const Case cases[] = {
        {"transcription output wins whatever the inputs", Names{{"audio", "video"}}, Names{{" Transcription \n"}}, stt},
        {"audio before video", Names{{"AUDIO", "video"}}, Names{{"text"}}, audioChat},
        {"video alone", Names{{"text", "video"}}, Names{{"text"}}, videoChat},
        {"image in, text out", Names{{"image"}}, Names{{"text"}}, unsupported},
        {"absent lists", std::nullopt, std::nullopt, unsupported},
        {"a plural is another name", Names{{"text"}}, Names{{"transcriptions"}}, unsupported},
        {"part of a name does not count", Names{{"audio_input"}}, std::nullopt, unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.inputs, c.outputs), c.route);
    }
}

// Every route survives the trip to its raw text and back. Parsing is exact, so "audiochat" and
// "STT" give nothing.
TEST(TranscriptionRoute, RawValuesAreExact)
{
    for (TranscriptionRoute route : kAllTranscriptionRoutes)
        EXPECT_EQ(transcriptionRouteFromRaw(rawValue(route)), route);
    EXPECT_EQ(rawValue(TranscriptionRoute::audioChat), "audioChat");
    EXPECT_EQ(transcriptionRouteFromRaw("audiochat"), std::nullopt);
    EXPECT_EQ(transcriptionRouteFromRaw("STT"), std::nullopt);
}

// Each chunk starts chunk − overlap after the previous one, and the last chunk takes what remains.
// For 2500, 1200 and 2, the starts are 0, 1198 and 2396, and the last chunk is 2500 − 2396 = 104 s
// long. The step is at least half a chunk, so overlap 8 on 10 steps by 5. A chunk length of zero
// or NaN gives one chunk covering the whole source. A duration that is missing, not positive, over
// 86,400, infinite or NaN gives {0, 0, 0}.
TEST(AudioChunk, Plans)
{
    struct Case {
        const char* name;
        std::optional<double> duration;
        double chunk;
        double overlap;
        std::vector<AudioChunk> plan;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"long source", 2500, 1200, 2, {{0, 0, 1200}, {1, 1198, 1200}, {2, 2396, 104}}},
        {"short chunks", 100, 30, 2, {{0, 0, 30}, {1, 28, 30}, {2, 56, 30}, {3, 84, 16}}},
        {"step at least half a chunk", 20, 10, 8, {{0, 0, 10}, {1, 5, 10}, {2, 10, 10}}},
        {"exactly one chunk", 1200, 1200, 2, {{0, 0, 1200}}},
        {"no chunk length", 600, 0, 2, {{0, 0, 600}}},
        {"chunk length not a number", 600, std::nan(""), 2, {{0, 0, 600}}},
        {"negative overlap counts as none", 25, 10, -3, {{0, 0, 10}, {1, 10, 10}, {2, 20, 5}}},
        {"overlap not a number counts as none", 25, 10, std::nan(""), {{0, 0, 10}, {1, 10, 10}, {2, 20, 5}}},
        {"unknown duration", std::nullopt, 1200, 2, {{0, 0, 0}}},
        {"zero", 0, 1200, 2, {{0, 0, 0}}},
        {"negative", -5, 1200, 2, {{0, 0, 0}}},
        {"over a day", 86'401, 1200, 2, {{0, 0, 0}}},
        {"infinite", inf, 1200, 2, {{0, 0, 0}}},
        {"not a number", std::nan(""), 1200, 2, {{0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioChunk::plan(c.duration, c.chunk, c.overlap), c.plan);
    }
}

// For 1200 s chunks the step is 1198. Seventy-two steps reach 86,256, so chunk 72 is 144 s long
// and there are 73 chunks in all.
TEST(AudioChunk, ADayIsCutWithoutGapsAndOnlyTheLastChunkShort)
{
    struct Case {
        double chunk;
        std::size_t count;
    };
    for (const Case c : {Case{1200, 73}, Case{300, 290}, Case{30, 3086}}) {
        SCOPED_TRACE(c.chunk);
        const auto plan = AudioChunk::plan(86'400, c.chunk, 2);
        ASSERT_EQ(plan.size(), c.count);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].index, static_cast<std::int64_t>(i));
            if (i > 0) {
                // Each chunk starts at the previous chunk's end minus the 2 s overlap.
                EXPECT_DOUBLE_EQ(plan[i].start, plan[i - 1].start + plan[i - 1].duration - 2);
            }
            if (i + 1 < plan.size()) {
                EXPECT_EQ(plan[i].duration, c.chunk);
            }
        }
        // The last chunk ends exactly at the source's end, so no audio is left uncut.
        EXPECT_DOUBLE_EQ(plan.back().start + plan.back().duration, 86'400);
    }
}

TEST(AudioChunk, JoinsTrimmedTextsInIndexOrder)
{
    // Texts are sorted by index, trimmed of whitespace, and dropped when blank, then joined with a
    // blank line. Here "   " disappears; U+2003 and a tab are trimmed too.
    EXPECT_EQ(AudioChunk::join({{2, "c"}, {0, "a   \n"}, {1, "   "}}), "a\n\nc");
    EXPECT_EQ(AudioChunk::join({}), "");
    EXPECT_EQ(AudioChunk::join({{5, "\u2003 late\n"}, {3, "\tearly"}}), "early\n\nlate");
}

} // namespace
} // namespace kestrova::transcription
