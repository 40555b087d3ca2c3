/*
 * Groups validated, time-ordered words into subtitle cues, and builds the folds and tokens used to
 * compare words with text. buildCues checks each word and extends the open cue while the speaker
 * and part match and the time and character limits hold. It hands each finished group to makeCue,
 * which wraps the group onto at most two lines. alphanumericFold and matchToken decode to code
 * points, lower-case them, and drop or trim characters by Unicode category.
 */
#include "Kestrova/transcription_core/core/cue_building.h"

#include "Kestrova/transcription_core/core/text_rules.h"
#include "Kestrova/transcription_core/core/transcript_rendering.h"

#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/text/unicode_text.h"

#include <utf8proc.h>

#include <cmath>
#include <limits>

namespace kestrova::transcription {

namespace {

bool isPunctuation(char32_t c)
{
    // All seven Unicode punctuation categories count as punctuation. Symbol categories, such as
    // currency signs, do not.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
        return true;
    default:
        return false;
    }
}

bool isAlphanumeric(char32_t c)
{
    return base::unicode::isLetter(c) || base::unicode::isMark(c) || base::unicode::isNumber(c);
}

bool isValidSpeaker(const std::optional<std::int64_t>& speaker)
{
    // A missing speaker is accepted. A given speaker must be non-negative and below the int64
    // maximum.
    return !speaker || (*speaker >= 0 && *speaker != std::numeric_limits<std::int64_t>::max());
}

bool isValidWord(const TranscriptWord& word, const TranscriptWord* previous)
{
    if (base::trimWhitespaceAndNewlines(word.word).empty() || !isValidSpeaker(word.speaker))
        return false;
    // A time that millisecondsOf cannot convert fails the word, and so do zero-length or reversed
    // timings.
    const auto startMs = millisecondsOf(word.start);
    const auto endMs = millisecondsOf(word.end);
    if (!startMs || !endMs || *startMs >= *endMs)
        return false;
    // Neither start nor end may go back in time from the previous word.
    return !previous || (previous->start <= word.start && previous->end <= word.end);
}

} // namespace

std::expected<std::vector<TranscriptSegment>, TranscriptFormattingError>
buildCues(const std::vector<TranscriptWord>& words, const CancellationCheck& check)
{
    if (words.empty())
        return std::unexpected(TranscriptFormattingError::invalidTiming);
    std::vector<TranscriptSegment> cues;
    std::size_t cueBegin = 0;
    std::size_t cueLength = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        runCheck(check);
        const TranscriptWord& word = words[i];
        if (!isValidWord(word, i > 0 ? &words[i - 1] : nullptr))
            return std::unexpected(TranscriptFormattingError::invalidTiming);
        const std::size_t length = characterCount(word.word);
        // The first word opens the first cue, since there is nothing yet to compare it with.
        if (i == 0) {
            cueLength = length;
            continue;
        }
        const TranscriptWord& opening = words[cueBegin];
        // For example, an open cue of 80 characters plus a 4-character word needs 80 + 1 + 4 = 85
        // characters, which is more than 84, so a new cue starts. The time limit runs from the
        // start of the cue's first word to the end of this word.
        const bool staysInCue = word.speaker == opening.speaker && word.part == opening.part
                                && word.end - opening.start <= kMaxCueSeconds
                                && cueLength + 1 + length <= kMaxCueCharacters;
        if (staysInCue) {
            cueLength += 1 + length;
            continue;
        }
        cues.push_back(makeCue(&words[cueBegin], i - cueBegin, check));
        cueBegin = i;
        cueLength = length;
    }
    // words is not empty at this point, so the last open cue is always closed here.
    cues.push_back(makeCue(&words[cueBegin], words.size() - cueBegin, check));
    return cues;
}

TranscriptSegment makeCue(const TranscriptWord* first, std::size_t count, const CancellationCheck& check)
{
    std::string firstLine;
    std::string secondLine;
    bool onSecondLine = false;
    for (std::size_t i = 0; i < count; ++i) {
        runCheck(check);
        const std::string& word = first[i].word;
        std::string& line = onSecondLine ? secondLine : firstLine;
        std::string candidate = line.empty() ? word : line + ' ' + word;
        // The first line breaks once adding a word would bring it to 43 characters. A line's first
        // word is always placed, however long it is. The second line never breaks; within
        // buildCues, kMaxCueCharacters limits the whole cue.
        if (!onSecondLine && !firstLine.empty() && characterCount(candidate) >= kCueLineBreakCharacters) {
            onSecondLine = true;
            secondLine = word;
            continue;
        }
        line = std::move(candidate);
    }
    TranscriptSegment cue;
    // count must be at least 1, because first[0] and first[count - 1] are read.
    cue.start = first[0].start;
    cue.end = first[count - 1].end;
    cue.text = onSecondLine ? firstLine + '\n' + secondLine : firstLine;
    cue.speaker = first[0].speaker;
    cue.part = first[0].part;
    return cue;
}

std::string alphanumericFold(std::string_view text, const CancellationCheck& check)
{
    std::vector<char32_t> kept;
    for (char32_t c : base::unicode::lowercased(base::unicode::decodeLossy(text))) {
        runCheck(check);
        if (isAlphanumeric(c))
            kept.push_back(c);
    }
    return base::unicode::encode(kept);
}

bool wordsMatchText(const std::vector<TranscriptWord>& words, std::string_view text, const CancellationCheck& check)
{
    const std::string textFold = alphanumericFold(text, check);
    // A text with no letters, marks or digits never matches, even when the words are empty as
    // well.
    if (textFold.empty())
        return false;
    std::string concatenated;
    for (const TranscriptWord& word : words) {
        runCheck(check);
        // The words are joined without spaces, since the fold would drop spaces anyway.
        concatenated += word.word;
    }
    return alphanumericFold(concatenated, check) == textFold;
}

std::string matchToken(std::string_view word)
{
    const auto codePoints = base::unicode::decodeLossy(word);
    // Only the two ends are trimmed, so punctuation inside a word, such as an apostrophe, stays in
    // the token.
    auto trimmable = [](char32_t c) { return isPunctuation(c) || base::isWhitespaceOrNewline(c); };
    std::size_t begin = 0;
    std::size_t end = codePoints.size();
    while (begin < end && trimmable(codePoints[begin]))
        ++begin;
    while (end > begin && trimmable(codePoints[end - 1]))
        --end;
    const std::vector<char32_t> kept(codePoints.begin() + static_cast<std::ptrdiff_t>(begin),
                                     codePoints.begin() + static_cast<std::ptrdiff_t>(end));
    return base::unicode::encode(base::unicode::lowercased(kept));
}

std::vector<std::string> matchTokens(const TranscriptWord* first, std::size_t count, const CancellationCheck& check)
{
    std::vector<std::string> tokens;
    tokens.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        runCheck(check);
        tokens.push_back(matchToken(first[i].word));
    }
    return tokens;
}

} // namespace kestrova::transcription
