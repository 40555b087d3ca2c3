// Words of overlapping chunks merged into one timeline: the worked examples, the failures that
// leave the gathered words alone, and random scripts cut into chunks as the service returns them.
#include "Kestrova/transcription_core/core/audio_chunk.h"
#include "Kestrova/transcription_core/core/chunk_word_merge.h"
#include "Kestrova/transcription_core/core/cue_building.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kestrova::transcription {
namespace {

constexpr auto kInvalid = TranscriptFormattingError::invalidTiming;

TranscriptWord word(std::string text, double start, double end, std::optional<std::int64_t> part = {})
{
    return {std::move(text), start, end, std::nullopt, part};
}

std::vector<std::string> texts(const std::vector<TranscriptWord>& words)
{
    std::vector<std::string> result;
    for (const auto& w : words)
        result.push_back(w.word);
    return result;
}

MergeVerdict verdictFor(const std::vector<TranscriptWord>& tail, const std::vector<TranscriptWord>& newWords,
                        double chunkStart, double overlapEnd)
{
    return mergeChunkWords(tail, newWords, matchTokens(tail.data(), tail.size()),
                           matchTokens(newWords.data(), newWords.size()), {}, chunkStart, overlapEnd);
}

// The previous chunk's audio ended at 30 s; the next one starts at 28 s.
constexpr double kChunkStart = 28;
constexpr double kOverlapEnd = 30;

TEST(ChunkWordMerge, RepeatedOverlapWordsAreKeptOnce)
{
    std::vector<TranscriptWord> gathered = {word("see", 26.5, 27.0, 1), word("you", 27.5, 28.1, 1),
                                            word("at", 28.2, 28.5, 1), word("the", 28.6, 29.0, 1)};
    // Times relative to the chunk: at and the are heard again.
    const std::vector<TranscriptWord> next = {word("at", 0.2, 0.5), word("the", 0.6, 1.0),
                                              word("station.", 2.2, 2.8), word("Bye", 3.0, 3.4)};
    const std::vector<TranscriptWord> tail(gathered.begin() + 1, gathered.end());
    EXPECT_EQ(verdictFor(tail, next, kChunkStart, kOverlapEnd), (MergeVerdict{2, false}));

    ASSERT_TRUE(appendChunkWords(next, gathered, 2, {}, kChunkStart, kOverlapEnd));
    EXPECT_EQ(texts(gathered), (std::vector<std::string>{"see", "you", "at", "the", "station.", "Bye"}));
    EXPECT_EQ(gathered[4], word("station.", 30.2, 30.8, 2));
    EXPECT_EQ(gathered[2].part, 1);
}

TEST(ChunkWordMerge, AWordCutByTheChunkEndIsReplacedByTheWholeWord)
{
    struct Case {
        const char* name;
        double fragmentEnd;
        bool repaired;
    };
    const Case cases[] = {
        {"ends at the overlap end", 30.0, true},
        {"within a millisecond", 30.0009, true},
        {"more than a millisecond early", 29.998, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TranscriptWord> gathered = {word("to", 27.0, 27.4), word("the", 28.6, 29.0),
                                                word("state-", 29.5, c.fragmentEnd)};
        const std::vector<TranscriptWord> next = {word("the", 0.6, 1.0), word("statement", 1.5, 2.3),
                                                  word("ends", 2.5, 2.9)};
        const std::vector<TranscriptWord> tail(gathered.begin() + 1, gathered.end());
        EXPECT_EQ(verdictFor(tail, next, kChunkStart, kOverlapEnd), (MergeVerdict{c.repaired ? 1u : 0u, c.repaired}));

        const auto before = gathered;
        const auto result = appendChunkWords(next, gathered, 2, {}, kChunkStart, kOverlapEnd);
        if (c.repaired) {
            ASSERT_TRUE(result);
            EXPECT_EQ(texts(gathered), (std::vector<std::string>{"to", "the", "statement", "ends"}));
            EXPECT_DOUBLE_EQ(gathered[2].start, 29.5);
            EXPECT_DOUBLE_EQ(gathered[2].end, 30.3);
        } else {
            // The fragment and the whole word disagree about the overlap.
            EXPECT_EQ(result, std::unexpected(kInvalid));
            EXPECT_EQ(gathered, before);
        }
    }
}

TEST(ChunkWordMerge, FirstChunkAppendsEverythingShifted)
{
    std::vector<TranscriptWord> gathered;
    ASSERT_TRUE(appendChunkWords({word("a", 0, 0.5), word("b", 1, 1.5)}, gathered, std::nullopt, {}, 0, 0));
    EXPECT_EQ(gathered, (std::vector<TranscriptWord>{word("a", 0, 0.5), word("b", 1, 1.5)}));

    std::vector<TranscriptWord> shifted;
    ASSERT_TRUE(appendChunkWords({word("a", 0, 0.5)}, shifted, 1, {}, 60, 60));
    EXPECT_EQ(shifted, (std::vector<TranscriptWord>{word("a", 60, 60.5, 1)}));
}

TEST(ChunkWordMerge, RefusalsLeaveTheGatheredWordsAlone)
{
    const std::vector<TranscriptWord> gathered = {word("one", 27.0, 27.5), word("two", 28.2, 28.6),
                                                  word("three", 29.0, 29.6)};
    struct Case {
        const char* name;
        std::vector<TranscriptWord> next;
    };
    const Case cases[] = {
        {"no words", {}},
        {"blank word", {word("two", 0.2, 0.6), word(" ", 0.7, 0.8)}},
        {"out of order", {word("x", 3.0, 3.5), word("y", 2.0, 2.5)}},
        // "four" starts in the gap before "three" and is not "three": the chunks disagree.
        {"disagreeing overlap", {word("two", 0.2, 0.6), word("four", 0.8, 1.4), word("five", 2.5, 3.0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto copy = gathered;
        EXPECT_EQ(appendChunkWords(c.next, copy, 2, {}, kChunkStart, kOverlapEnd), std::unexpected(kInvalid));
        EXPECT_EQ(copy, gathered);
    }
}

TEST(ChunkWordMerge, CancellationLeavesTheGatheredWordsAlone)
{
    struct Stop {};
    const std::vector<TranscriptWord> gathered = {word("one", 27.0, 27.5), word("two", 28.2, 28.6)};
    const std::vector<TranscriptWord> next = {word("two", 0.2, 0.6), word("three", 2.5, 3.0)};
    int calls = 0;
    auto copy = gathered;
    ASSERT_TRUE(appendChunkWords(next, copy, 2, [&] { ++calls; }, kChunkStart, kOverlapEnd));
    ASSERT_GT(calls, 4);
    for (int stopAt = 1; stopAt <= calls; ++stopAt) {
        SCOPED_TRACE(stopAt);
        auto attempt = gathered;
        int seen = 0;
        EXPECT_THROW((void)appendChunkWords(next, attempt, 2,
                                            [&] {
                                                if (++seen == stopAt)
                                                    throw Stop{};
                                            },
                                            kChunkStart, kOverlapEnd),
                     Stop);
        EXPECT_EQ(attempt, gathered);
    }
}

// --- Random scripts sent through the chunk plan as a service would answer them ---

struct ScriptWord {
    std::string text;
    double start;
    double end;
};

// Words of 0.15–0.6 s with gaps of 0.02–0.4 s, so every 2 s overlap holds a whole word before any
// word the chunk's end cuts. Tokens come from a small vocabulary, so repeats are common; the
// stems that the chunk ends cut are never whole words of the script.
std::vector<ScriptWord> randomScript(std::mt19937& random, double duration)
{
    static const char* const kVocabulary[] = {"the", "an", "and", "of", "to", "station", "Kestrova", "said,",
                                              "yes.", "no", "well", "“quoted”", "it's", "42", "Zürich"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kVocabulary) - 1);
    std::uniform_real_distribution<double> length(0.15, 0.6);
    std::uniform_real_distribution<double> gap(0.02, 0.4);
    std::vector<ScriptWord> script;
    double t = gap(random);
    while (true) {
        const double end = t + length(random);
        if (end > duration - 0.5)
            break;
        script.push_back({kVocabulary[pick(random)], t, end});
        t = end + gap(random);
    }
    return script;
}

// One chunk's answer: the words heard whole, with times relative to the chunk, and the word
// the chunk's end cuts as a hyphenated fragment ending exactly there (its text up to the first
// letter or digit, so the whole word's token begins with the fragment's).
std::vector<TranscriptWord> serviceAnswer(const std::vector<ScriptWord>& script, const AudioChunk& chunk)
{
    const double chunkEnd = chunk.start + chunk.duration;
    std::vector<TranscriptWord> answer;
    for (const ScriptWord& w : script) {
        // Not heard: began before this chunk's audio, or too close to its end to be heard.
        if (w.start < chunk.start || w.start >= chunkEnd - 0.01)
            continue;
        if (w.end <= chunkEnd) {
            answer.push_back(word(w.text, w.start - chunk.start, w.end - chunk.start));
            continue;
        }
        const std::size_t firstAlnum = w.text.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
        answer.push_back(word(w.text.substr(0, firstAlnum + 1) + "-", w.start - chunk.start, chunk.duration));
    }
    return answer;
}

std::int64_t ms(double seconds)
{
    return std::llround(seconds * 1000);
}

TEST(ChunkWordMergeProperty, EveryScriptWordOnceInOrderWithItsTimes)
{
    int disagreementsChecked = 0;
    int fragmentsCut = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const double duration = std::uniform_real_distribution<double>(40, 400)(random);
        const auto script = randomScript(random, duration);
        const auto plan = AudioChunk::plan(duration, 30, 2);
        ASSERT_GT(plan.size(), 1u);

        std::vector<TranscriptWord> gathered;
        for (const AudioChunk& chunk : plan) {
            const double overlapEnd =
                chunk.index == 0 ? chunk.start : plan[static_cast<std::size_t>(chunk.index) - 1].start
                                                     + plan[static_cast<std::size_t>(chunk.index) - 1].duration;
            const auto answer = serviceAnswer(script, chunk);
            if (answer.empty())
                continue;
            fragmentsCut += answer.back().word.ends_with('-') ? 1 : 0;

            // A disagreeing answer: the second word heard again in the overlap moved into the gap
            // before it and renamed. It must fail and change nothing.
            std::vector<std::size_t> repeats;
            for (std::size_t i = 0; i < answer.size() && answer[i].start + chunk.start < overlapEnd; ++i)
                if (!answer[i].word.ends_with('-'))
                    repeats.push_back(i);
            if (repeats.size() >= 2) {
                auto disagreeing = answer;
                auto& moved = disagreeing[repeats[1]];
                moved.word = "intruder";
                moved.start = disagreeing[repeats[1] - 1].end + 0.001;
                auto attempt = gathered;
                EXPECT_EQ(appendChunkWords(disagreeing, attempt, chunk.index + 1, {}, chunk.start, overlapEnd),
                          std::unexpected(kInvalid));
                EXPECT_EQ(attempt, gathered);
                ++disagreementsChecked;
            }

            ASSERT_TRUE(appendChunkWords(answer, gathered, chunk.index + 1, {}, chunk.start, overlapEnd))
                << "chunk " << chunk.index;
        }

        ASSERT_EQ(gathered.size(), script.size());
        for (std::size_t i = 0; i < script.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(gathered[i].word, script[i].text);
            EXPECT_EQ(ms(gathered[i].start), ms(script[i].start));
            EXPECT_EQ(ms(gathered[i].end), ms(script[i].end));
        }
    }
    EXPECT_GT(disagreementsChecked, 100);
    EXPECT_GT(fragmentsCut, 50);
}

} // namespace
} // namespace kestrova::transcription
