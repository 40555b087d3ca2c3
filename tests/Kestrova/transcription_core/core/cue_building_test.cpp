// Words grouped into cues of at most 6 s and 84 characters on two lines, and the match tests
// that decide whether a chunk's words can be trusted.
#include "Kestrova/transcription_core/core/cue_building.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::transcription {
namespace {

// Every refusal in this file is expected as this one error.
constexpr auto kCueInvalid = TranscriptFormattingError::invalidTiming;

// Speaker and part default to absent, which counts as its own value when cues are split.
TranscriptWord cueWord(std::string text, double start, double end, std::optional<std::int64_t> speaker = {},
                    std::optional<std::int64_t> part = {})
{
    return {std::move(text), start, end, speaker, part};
}

// `count` words of ten characters, a second apart, each lasting half a second.
std::vector<TranscriptWord> tenCharacterWords(std::size_t count, double step = 0.5)
{
    std::vector<TranscriptWord> words;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text(10, static_cast<char>('a' + i));
        // Word i is ten copies of 'a' + i. It starts i × step and lasts 0.25 s, whatever the
        // comment above says.
        words.push_back(cueWord(text, static_cast<double>(i) * step, static_cast<double>(i) * step + 0.25));
    }
    return words;
}

std::vector<std::string> cueTexts(const std::vector<TranscriptSegment>& cues)
{
    std::vector<std::string> texts;
    for (const auto& cue : cues)
        texts.push_back(cue.text);
    return texts;
}

// A new cue starts when one of these happens: the time from the first start would pass 6 s, the
// text would pass 84 characters, or the speaker or part changes. Text past 42 user-perceived
// characters is wrapped onto a second line.
TEST(BuildCues, GroupsWithinTimeAndLength)
{
    using Texts = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        Texts texts;
    };
    const std::string hundred(100, 'w');
    const Case cases[] = {
        {"ending exactly 6 s after the first start stays",
         {cueWord("a", 1.0, 1.5), cueWord("b", 6.5, 7.0)}, Texts{"a b"}},
        {"a tiny bit more opens a new cue",
         {cueWord("a", 1.0, 1.5), cueWord("b", 6.5, std::nextafter(7.0, 8.0))}, Texts{"a", "b"}},
        {"84 characters stay one cue (wrapped), 85 do not",
         // 7 words of 10 plus 6 spaces = 76; a 7-character word makes 84; a ninth would pass it.
         [] {
             // Seven words plus six spaces make 76 characters, and "xxxxxx." brings the text to
             // 84. "y" would make 86, so it opens the next cue.
             auto words = tenCharacterWords(7, 0.1);
             words.push_back(cueWord("xxxxxx.", 0.8, 0.9));
             words.push_back(cueWord("y", 0.95, 1.0));
             return words;
         }(),
         Texts{"aaaaaaaaaa bbbbbbbbbb cccccccccc\ndddddddddd eeeeeeeeee ffffffffff gggggggggg xxxxxx.", "y"}},
        {"four words wrap at 43 characters", tenCharacterWords(4, 0.1),
         Texts{"aaaaaaaaaa bbbbbbbbbb cccccccccc\ndddddddddd"}},
        {"eight words break into two cues", tenCharacterWords(8, 0.1),
         Texts{"aaaaaaaaaa bbbbbbbbbb cccccccccc\ndddddddddd eeeeeeeeee ffffffffff gggggggggg", "hhhhhhhhhh"}},
        {"a single long word stands alone on one line",
         {cueWord("a", 0, 0.1), cueWord(hundred, 0.2, 0.3), cueWord("b", 0.4, 0.5)}, Texts{"a", hundred, "b"}},
        {"speaker change opens a cue", {cueWord("a", 0, 0.1, 0), cueWord("b", 0.2, 0.3, 1)}, Texts{"a", "b"}},
        {"absent to present speaker opens a cue", {cueWord("a", 0, 0.1), cueWord("b", 0.2, 0.3, 0)}, Texts{"a", "b"}},
        {"part change opens a cue", {cueWord("a", 0, 0.1, 0, 1), cueWord("b", 0.2, 0.3, 0, 2)}, Texts{"a", "b"}},
        {"characters are user-perceived", [] {
             // 42 characters in 2 words, each "é" written as e and a combining accent: fits one line.
             std::string accented;
             for (int i = 0; i < 20; ++i)
                 accented += "e\u0301";
             return std::vector<TranscriptWord>{cueWord(accented, 0, 0.1), cueWord(accented + "x", 0.2, 0.3)};
         }(),
         [] {
             std::string accented;
             for (int i = 0; i < 20; ++i)
                 accented += "e\u0301";
             return Texts{accented + " " + accented + "x"};
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cues = buildCues(c.words, {});
        ASSERT_TRUE(cues);
        EXPECT_EQ(cueTexts(*cues), c.texts);
    }
}

TEST(BuildCues, CueCarriesFirstStartLastEndAndFirstSpeakerAndPart)
{
    // The cue takes its start from the first word, its end from the last word, and its speaker and
    // part from the first word.
    auto cues = buildCues({cueWord("a", 1.25, 1.5, 3, 2), cueWord("b", 1.5, 2.75, 3, 2)}, {});
    ASSERT_TRUE(cues);
    ASSERT_EQ(cues->size(), 1u);
    EXPECT_EQ(cues->front(), (TranscriptSegment{1.25, 2.75, "a b", 3, 2}));
}

TEST(BuildCues, RefusesUnusableWords)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
    };
    // Times must be finite and non-negative. Words must not start or end earlier than the previous
    // word. End and start must differ after rounding to milliseconds (1.0 to 1.0004 fails).
    // Speakers must be non-negative, and the largest int64 is refused.
    const Case cases[] = {
        {"empty list", {}},
        {"blank word", {cueWord("a", 0, 1), cueWord(" \n", 1, 2)}},
        {"ends before it starts", {cueWord("a", 2, 1)}},
        {"same millisecond", {cueWord("a", 1.0, 1.0004)}},
        {"starts before the previous word", {cueWord("a", 1, 2), cueWord("b", 0.5, 2.5)}},
        {"ends before the previous word", {cueWord("a", 1, 3), cueWord("b", 1.5, 2.5)}},
        {"negative start", {cueWord("a", -1, 1)}},
        {"infinite end", {cueWord("a", 0, inf)}},
        {"negative speaker", {cueWord("a", 0, 1, -1)}},
        {"largest speaker", {cueWord("a", 0, 1, std::numeric_limits<std::int64_t>::max())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildCues(c.words, {}), std::unexpected(kCueInvalid));
    }
}

TEST(WordsMatchText, IgnoresCaseSpacesAndPunctuationOnly)
{
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* text;
        bool match;
    };
    // Only letters and digits are compared, case-folded and across word boundaries, so "Hel" and
    // "lo-world" match "Hello, world.". Text with no letters or digits never matches.
    const Case cases[] = {
        {"same words", {"Hello,", "world!"}, "hello world", true},
        {"split differently", {"Hel", "lo-world"}, "Hello, world.", true},
        {"digits count", {"route", "66"}, "Route 67", false},
        {"a letter left out", {"helo"}, "hello", false},
        {"a letter added", {"hello", "s"}, "hello", false},
        {"accents are marks and count", {"cafe"}, "café", false},
        {"non-Latin letters", {"Привет", "мир"}, "привет, мир", true},
        {"empty text, empty words", {}, "", false},
        {"punctuation-only text", {}, " ... !", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TranscriptWord> words;
        for (const auto& text : c.words)
            words.push_back(cueWord(text, 0, 1));
        EXPECT_EQ(wordsMatchText(words, c.text), c.match);
    }
}

TEST(MatchToken, TrimsPunctuationAndSpaceAtTheEndsAndLowerCases)
{
    struct Case {
        const char* word;
        const char* token;
    };
    // Punctuation and space are trimmed only at the ends, so "don't" keeps its apostrophe, and
    // "$5" is left as it is. Case folding reaches non-ASCII letters. A word made only of
    // punctuation becomes empty.
    const Case cases[] = {
        {"Hello,", "hello"}, {" \u201CQuoted\u201D ", "quoted"}, {"state-", "state"}, {"don't", "don't"},
        {"...", ""}, {"\u00C9T\u00C9!", "\u00E9t\u00E9"}, {"$5", "$5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(matchToken(c.word), c.token);
    }
}

} // namespace
} // namespace kestrova::transcription
