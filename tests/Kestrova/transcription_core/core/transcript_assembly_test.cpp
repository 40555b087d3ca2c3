// Each chunk's words gathered (or refused) and the final transcript assembled from them.
#include "Kestrova/transcription_core/core/transcript_assembly.h"

#include <gtest/gtest.h>

namespace kestrova::transcription {
namespace {

using enum TranscriptFormat;
// Checks the two steps that build a transcript. collectChunkWords is called once per chunk with
// the run's words so far; it decides whether that chunk's timed words are needed and usable,
// shifts them by the chunk's offset, stamps their part, and returns the grown list or an error.
// assembleTranscript then turns the finished list and the joined chunk texts into the final text
// and, for timed models, a kept export. Refusals come back as TranscriptAssemblyError, wrapping
// either the transcription's bad-response error or the formatter's invalid-timing error.
const auto kBadResponse = TranscriptAssemblyError(TranscriptionError(TranscriptionError::Code::badResponse));
// Some words pass the per-word checks but cannot be merged into cues. They fail with this
// formatter error rather than the bad-response one, as the unmergeable-words cases show.
const auto kInvalidTiming = TranscriptAssemblyError(TranscriptFormattingError::invalidTiming);

// Speaker and part default to absent. Part is normally left empty here because collectChunkWords
// stamps it, as the two-chunk test checks.
TranscriptWord assemblyWord(std::string text, double start, double end, std::optional<std::int64_t> speaker = {},
                    std::optional<std::int64_t> part = {})
{
    return {std::move(text), start, end, speaker, part};
}

// Speaker labels default to off and the trim to empty, so a bare format gives the simplest
// request. The trim test passes a start of 60 to move every time by a minute.
TranscriptionRequest requestFor(TranscriptFormat format, bool speakers = false, engine::Trim trim = {})
{
    TranscriptionRequest request;
    request.modelID = "microsoft/mai-transcribe-2";
    request.options = {format, speakers, ""};
    request.trim = std::move(trim);
    return request;
}

// Both words carry speaker 0 and span 0 to 1.2 s. As SRT they make the single cue 00:00:00,000 -->
// 00:00:01,200, and with labels they get the prefix Speaker 1.
const std::vector<TranscriptWord> kHelloWords = {assemblyWord("Hello", 0.0, 0.5, 0), assemblyWord("world.", 0.6, 1.2, 0)};

TEST(CollectChunkWords, DecidesWhetherWordsAreNeededAndUsable)
{
    struct Case {
        const char* name;
        TranscriptionRequest request;
        std::int64_t chunkCount;
        // Left empty to model an answer that came without a word list; the chunk then gets a null
        // pointer.
        std::optional<std::vector<TranscriptWord>> words;
        std::string_view text;
        std::expected<std::size_t, TranscriptAssemblyError> gathered; // words in the run's list
    };
    // Speaker 1000 is refused, but that only matters when words are required. Plain text drops the
    // whole list and succeeds, while SRT fails.
    const auto badSpeaker = std::vector<TranscriptWord>{assemblyWord("Hello", 0, 0.5, 1000), assemblyWord("world.", 0.6, 1.2, 0)};
    // Read together, the cases show that words are required for SRT, for several chunks and for
    // speaker labels. A chunk's text may differ from its words in case and punctuation (hello,
    // world against Hello world.) but not in wording.
    const Case cases[] = {
        {"plain single chunk without words", requestFor(text), 1, std::nullopt, "Hello world.", 0u},
        {"srt without words", requestFor(srt), 1, std::nullopt, "Hello world.", std::unexpected(kBadResponse)},
        {"several chunks without words", requestFor(text), 2, std::nullopt, "Hello world.",
         std::unexpected(kBadResponse)},
        {"speaker labels without words", requestFor(text, true), 1, std::nullopt, "Hello world.",
         std::unexpected(kBadResponse)},
        {"words that spell another text", requestFor(srt), 1, kHelloWords, "Hello there.", std::unexpected(kBadResponse)},
        {"usable words for srt", requestFor(srt), 1, kHelloWords, "hello, world", 2u},
        {"plain text keeps usable words", requestFor(text), 1, kHelloWords, "Hello world.", 2u},
        {"plain text drops unusable words silently", requestFor(text), 1, badSpeaker, "Hello world.", 0u},
        {"speaker 1000 is unusable", requestFor(srt), 1, badSpeaker, "Hello world.", std::unexpected(kBadResponse)},
        {"labels need a speaker on every word", requestFor(srt, true), 1,
         std::vector<TranscriptWord>{assemblyWord("Hello", 0, 0.5, 0), assemblyWord("world.", 0.6, 1.2)}, "Hello world.",
         std::unexpected(kBadResponse)},
        {"a word ending 1 s past the chunk is accepted", requestFor(srt), 1,
         std::vector<TranscriptWord>{assemblyWord("Hello", 0, 0.5), assemblyWord("world.", 0.6, 11.0)}, "Hello world.", 2u},
        {"1.001 s past is not", requestFor(srt), 1,
         std::vector<TranscriptWord>{assemblyWord("Hello", 0, 0.5), assemblyWord("world.", 0.6, 11.001)}, "Hello world.",
         std::unexpected(kBadResponse)},
        {"usable but unmergeable words fail when needed", requestFor(srt), 1,
         std::vector<TranscriptWord>{assemblyWord("Hello", 0.5, 0.6), assemblyWord("world.", 0.4, 0.7)}, "Hello world.",
         std::unexpected(kInvalidTiming)},
        {"and are dropped when not", requestFor(text), 1,
         std::vector<TranscriptWord>{assemblyWord("Hello", 0.5, 0.6), assemblyWord("world.", 0.4, 0.7)}, "Hello world.", 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chunk has index 0 and a 10 s duration. Word ends up to 11.0 s pass and 11.001 s
        // fails, so a word may end at most one second past the chunk.
        ChunkAnswer chunk{c.text, c.words ? &*c.words : nullptr, 0, 10.0, 0, 0};
        // Starts from an empty run, so the size checked is just this chunk's contribution.
        const auto result = collectChunkWords({}, chunk, c.request, {}, c.chunkCount);
        if (c.gathered) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->size(), *c.gathered);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.gathered.error());
        }
    }
}

TEST(AssembleTranscript, TwoChunksRebuildTheTextAndStampParts)
{
    const auto request = requestFor(srt);
    const std::vector<TranscriptWord> first = {assemblyWord("One", 0, 0.5), assemblyWord("two.", 0.6, 1.0)};
    const std::vector<TranscriptWord> second = {assemblyWord("Three", 0.5, 0.9), assemblyWord("four.", 1.0, 1.4)};
    // The first chunk sits at offset 0. Its words keep their times and get part 1 because the run
    // has two chunks.
    auto run = collectChunkWords({}, {"One two.", &first, 0, 30, 0, 0}, request, {}, 2);
    ASSERT_TRUE(run);
    // The second chunk, index 1, is offset by 28 s, so four. moves from 1.0 to 1.4 s onto 29.0 to
    // 29.4 s and is stamped part 2. The list returned by the first call is passed back in and
    // extended.
    run = collectChunkWords({}, {"Three four.", &second, 1, 30, 28, 30}, request, std::move(*run), 2);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->size(), 4u);
    EXPECT_EQ((*run)[0].part, 1);
    EXPECT_EQ((*run)[3], assemblyWord("four.", 29.0, 29.4, std::nullopt, 2));

    // Assembled as plain text for a timed model, the joined text comes back unchanged. The kept
    // export holds the same text in two segments.
    const auto assembled = assembleTranscript({}, *run, "One two.\n\nThree four.", true, 2, requestFor(text));
    ASSERT_TRUE(assembled);
    EXPECT_EQ(assembled->text, "One two.\n\nThree four.");
    ASSERT_TRUE(assembled->transcriptExport);
    EXPECT_EQ(assembled->transcriptExport->text, "One two.\n\nThree four.");
    EXPECT_EQ(assembled->transcriptExport->segments.size(), 2u);
}

TEST(AssembleTranscript, Outcomes)
{
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        std::string joined;
        bool timedModel;
        std::int64_t chunkCount;
        TranscriptionRequest request;
        std::expected<std::string, TranscriptFormattingError> text;
        bool hasExport;
    };
    // b starts before a and overlaps it; assembly reports this as invalid timing even when the
    // output is plain text.
    const std::vector<TranscriptWord> outOfOrder = {assemblyWord("a", 1, 2), assemblyWord("b", 0.5, 3)};
    // An export is kept only when there are words, the model is timed and the text is not empty. A
    // single unstamped word still yields an export.
    const Case cases[] = {
        {"no words: plain text, no export", {}, "Just text.", true, 1, requestFor(text), "Just text.", false},
        {"single chunk keeps the joined text", {assemblyWord("Hi", 0, 0.5, std::nullopt, std::nullopt)}, "Hi!", true, 1,
         requestFor(text), "Hi!", true},
        {"other models never export", kHelloWords, "Hello world.", false, 1, requestFor(text), "Hello world.", false},
        {"srt from words", kHelloWords, "Hello world.", true, 1, requestFor(srt),
         "1\n00:00:00,000 --> 00:00:01,200\nHello world.\n", true},
        {"speaker labels", kHelloWords, "Hello world.", true, 1, requestFor(text, true), "Speaker 1: Hello world.",
         true},
        {"empty text: no export", kHelloWords, "", true, 1, requestFor(text), "", false},
        {"unsorted words fail the cues", outOfOrder, "a b", true, 1, requestFor(text),
         std::unexpected(TranscriptFormattingError::invalidTiming), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = assembleTranscript({}, c.words, c.joined, c.timedModel, c.chunkCount, c.request);
        if (!c.text) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.text.error());
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, *c.text);
        EXPECT_EQ(result->transcriptExport.has_value(), c.hasExport);
    }
}

TEST(AssembleTranscript, TrimOffsetMovesWordTimesIntoSourceTime)
{
    // The first chunk of a trim starting at one minute sits at 60 s in the source.
    const auto request = requestFor(srt, false, {"60", std::nullopt});
    // The first chunk of the trim is offset by 60 s, so Hello at 0 s lands at 60 s. The SRT cue
    // then reads 00:01:00,000 to 00:01:01,200, and the export's first segment starts at 60.
    auto run = collectChunkWords({}, {"Hello world.", &kHelloWords, 0, 30, 60, 60}, request, {}, 1);
    ASSERT_TRUE(run);
    const auto assembled = assembleTranscript({}, *run, "Hello world.", true, 1, request);
    ASSERT_TRUE(assembled);
    ASSERT_TRUE(assembled->transcriptExport);
    EXPECT_EQ(assembled->transcriptExport->segments.front().start, 60.0);
    EXPECT_EQ(assembled->text, "1\n00:01:00,000 --> 00:01:01,200\nHello world.\n");
}

} // namespace
} // namespace kestrova::transcription
