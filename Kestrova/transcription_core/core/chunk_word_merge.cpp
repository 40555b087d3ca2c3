/*
 * Merges the timed words of each transcribed chunk into the words gathered so far.
 * appendChunkWords first validates the chunk through buildCues. It then copies the gathered words
 * that reach past the chunk's start as a tail. mergeChunkWords decides how many leading new words
 * repeat that tail, using a KMP match on lower-cased, punctuation-trimmed tokens, and whether the
 * tail's last word is a fragment cut by a hyphen. The remaining new words are then placed against
 * the tail, and gathered is rewritten only at the very end.
 */
#include "Kestrova/transcription_core/core/chunk_word_merge.h"

#include "Kestrova/transcription_core/core/cue_building.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

namespace kestrova::transcription {

namespace {

// An empty token stands for a word of punctuation only: it equals nothing, itself included.
bool tokensEqual(const std::string& a, const std::string& b)
{
    return !a.empty() && a == b;
}

// Knuth–Morris–Pratt prefix table of the pattern.
std::vector<std::size_t> prefixTable(std::span<const std::string> pattern, const CancellationCheck& check)
{
    std::vector<std::size_t> table(pattern.size(), 0);
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        runCheck(check);
        std::size_t j = table[i - 1];
        // The loop falls back through shorter borders until the next token extends one. Empty
        // tokens never match, so a word made only of punctuation drops the border to 0.
        while (j > 0 && !tokensEqual(pattern[i], pattern[j]))
            j = table[j - 1];
        if (tokensEqual(pattern[i], pattern[j]))
            ++j;
        table[i] = j;
    }
    return table;
}

// The length of the longest prefix of the pattern that is a suffix of the text.
std::size_t longestSuffixMatch(std::span<const std::string> text, std::span<const std::string> pattern,
                               const std::vector<std::size_t>& table, const CancellationCheck& check)
{
    std::size_t j = 0;
    for (const std::string& token : text) {
        runCheck(check);
        // After a full match, j would index past the pattern. Falling back to its border lets
        // matching go on, so the result is the match that ends at the text's end.
        if (j == pattern.size())
            j = table[j - 1];
        while (j > 0 && !tokensEqual(token, pattern[j]))
            j = table[j - 1];
        if (tokensEqual(token, pattern[j]))
            ++j;
    }
    // The result is the longest pattern prefix that ends exactly at the end of the text. For
    // example, the text a b c and the pattern b c d give 2.
    return j;
}

// Whether a gathered word and the first new word are heard at the same time.
bool overlapsFirstNewWord(const TranscriptWord& gatheredWord, const TranscriptWord& firstNew, double chunkStart)
{
    // The inequalities are strict, so words that only touch at an endpoint do not count as
    // overlapping. The new word's times are relative to its chunk, and chunkStart moves them into
    // source time.
    return gatheredWord.start < firstNew.end + chunkStart && firstNew.start + chunkStart < gatheredWord.end;
}

double unitInLastPlace(double value)
{
    const double magnitude = std::fabs(value);
    // The gap to the next larger double at this magnitude. It makes the tolerance below grow with
    // large timestamps.
    return std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
}

// The last gathered word ends in "-" right where the previous chunk's audio ended.
bool isCutFragment(const TranscriptWord& last, const std::string& lastToken, double overlapEnd)
{
    if (lastToken.empty() || last.word.empty() || last.word.back() != '-')
        return false;
    // One millisecond plus one unit in the last place absorbs rounding in the two end times.
    const double tolerance = 0.001 + std::max(unitInLastPlace(last.end), unitInLastPlace(overlapEnd));
    return std::fabs(last.end - overlapEnd) <= tolerance;
}

} // namespace

MergeVerdict mergeChunkWords(const std::vector<TranscriptWord>& tail, const std::vector<TranscriptWord>& newWords,
                             const std::vector<std::string>& tailTokens, const std::vector<std::string>& newTokens,
                             const CancellationCheck& check, double chunkStart, double overlapEnd)
{
    // Counts the leading new words that start before the previous chunk's audio ended. Only these
    // words can repeat tail words, and counting stops at the first word outside the overlap.
    std::size_t inOverlap = 0;
    for (const TranscriptWord& word : newWords) {
        runCheck(check);
        if (!(word.start + chunkStart < overlapEnd))
            break;
        ++inOverlap;
    }
    // The pattern is never longer than the tail, so the tail indices below stay in range.
    const std::size_t m = std::min(inOverlap, tail.size());
    if (m == 0)
        return {};

    const std::span<const std::string> pattern(newTokens.data(), m);
    const auto table = prefixTable(pattern, check);
    std::size_t j = longestSuffixMatch(tailTokens, pattern, table, check);
    const TranscriptWord& firstNew = newWords.front();
    // A token match alone is not enough. The tail word where the matched run begins must also
    // overlap the first new word in time; otherwise the match falls back to a shorter border.
    while (j >= 1 && !overlapsFirstNewWord(tail[tail.size() - j], firstNew, chunkStart)) {
        runCheck(check);
        j = table[j - 1];
    }
    // The fragment case below needs j2 >= 1 and m >= j2 + 1, so when m is 1 that case can never
    // apply.
    if (m == 1)
        return {j, false};

    const TranscriptWord& last = tail.back();
    const std::string& lastToken = tailTokens.back();
    if (!isCutFragment(last, lastToken, overlapEnd))
        return {j, false};

    // This matches the pattern against the tail without its fragment, so that new word j2 can take
    // the fragment's place.
    const std::span<const std::string> beforeLast(tailTokens.data(), tailTokens.size() - 1);
    std::size_t j2 = longestSuffixMatch(beforeLast, pattern, table, check);
    while (j2 >= 1) {
        runCheck(check);
        // When the plain match already covers j2 + 1 words or more, it wins over the fragment
        // alignment.
        if (j >= j2 + 1)
            break;
        if (m >= j2 + 1 && overlapsFirstNewWord(tail[tail.size() - (j2 + 1)], firstNew, chunkStart)) {
            const TranscriptWord& completing = newWords[j2];
            const std::string& token = newTokens[j2];
            // The completing token must extend the fragment's token without being equal to it. It
            // must not end in a hyphen itself, and it must span the fragment's end time. For
            // example, the fragment "trans-" has the token "trans", which the token
            // "transcription" extends.
            const bool completesFragment = token != lastToken && token.starts_with(lastToken)
                                           && !completing.word.ends_with('-')
                                           && completing.start + chunkStart < last.end
                                           && last.end < completing.end + chunkStart;
            if (completesFragment)
                return {j2, true};
        }
        j2 = table[j2 - 1];
    }
    return {j, false};
}

namespace {

// For each tail word, where the run of words touching or overlapping it going forward ends.
std::vector<double> clusterEnds(const std::vector<TranscriptWord>& tail)
{
    // The walk goes backward, so each word inherits the end of the run that follows it. For
    // example, words at 0–1, 0.9–2 and 3–4 give the ends 2, 2 and 4.
    std::vector<double> ends(tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        ends[i] = tail[i].end;
    for (std::size_t i = tail.size(); i-- > 1;) {
        if (tail[i].start <= tail[i - 1].end)
            ends[i - 1] = ends[i];
    }
    return ends;
}

// Counts of the tokens of the tail words that overlap the new word being placed.
class TokenWindow {
public:
    void add(const std::string& token) { ++m_counts[token]; }
    // The window holds counts rather than a set, because several overlapping tail words can share
    // a token. A token is erased only when its last word leaves the window.
    void remove(const std::string& token)
    {
        auto it = m_counts.find(token);
        if (it != m_counts.end() && --it->second == 0)
            m_counts.erase(it);
    }
    bool contains(const std::string& token) const { return m_counts.contains(token); }

private:
    std::unordered_map<std::string, std::size_t> m_counts;
};

} // namespace

std::expected<void, TranscriptFormattingError> appendChunkWords(const std::vector<TranscriptWord>& newWords,
                                                                std::vector<TranscriptWord>& gathered,
                                                                std::optional<std::int64_t> part,
                                                                const CancellationCheck& check, double chunkStart,
                                                                double overlapEnd)
{
    // An empty chunk, or one with blank, badly timed or out-of-order words, fails here before
    // anything is copied.
    if (auto cues = buildCues(newWords, check); !cues)
        return std::unexpected(cues.error());

    std::size_t tailBegin = gathered.size();
    // Scanning goes back from the end and stops at the first gathered word that ends at or before
    // chunkStart. Only the words after it can clash with the new chunk.
    while (tailBegin > 0) {
        runCheck(check);
        if (gathered[tailBegin - 1].end <= chunkStart)
            break;
        --tailBegin;
    }
    // Work on copies: `gathered` changes only once everything has succeeded.
    std::vector<TranscriptWord> tail(gathered.begin() + static_cast<std::ptrdiff_t>(tailBegin), gathered.end());
    std::vector<std::string> tailTokens = matchTokens(tail.data(), tail.size(), check);
    const std::vector<std::string> newTokens = matchTokens(newWords.data(), newWords.size(), check);
    const MergeVerdict verdict = mergeChunkWords(tail, newWords, tailTokens, newTokens, check, chunkStart, overlapEnd);
    // The fragment leaves the tail. The word that completes it sits at index duplicates, so the
    // loop below appends it.
    if (verdict.replaceLast) {
        tail.pop_back();
        tailTokens.pop_back();
    }

    const std::vector<double> covered = clusterEnds(tail);
    std::vector<TranscriptWord> appended;
    TokenWindow window;
    std::size_t lo = 0;
    std::size_t hi = 0;
    // Two indices sweep the tail as the new words advance. hi admits tail words that start before
    // this word ends, and lo drops tail words that end by its start. [lo, hi) is then the window
    // of nearby tail words.
    for (std::size_t i = verdict.duplicates; i < newWords.size(); ++i) {
        runCheck(check);
        const TranscriptWord& word = newWords[i];
        const double start = word.start + chunkStart;
        const double end = word.end + chunkStart;
        while (hi < tail.size() && tail[hi].start < end)
            window.add(tailTokens[hi++]);
        while (lo < hi && tail[lo].end <= start)
            window.remove(tailTokens[lo++]);
        // No tail word is near this word, so it is new speech. It is shifted to source time and
        // stamped with part.
        if (lo == hi) {
            appended.push_back({word.word, start, end, word.speaker, part});
            continue;
        }
        if (window.contains(newTokens[i]))
            continue; // heard twice in the overlap
        // The word lies inside the run of touching tail words that begins at lo, as measured by
        // clusterEnds.
        if (tail[lo].start <= start && end <= covered[lo])
            continue; // inside speech already covered
        // Here the word overlaps tail speech but neither repeats a token in the window nor fits
        // inside covered speech, so the chunks disagree. gathered is still untouched at this
        // point.
        return std::unexpected(TranscriptFormattingError::invalidTiming);
    }

    tail.insert(tail.end(), std::make_move_iterator(appended.begin()), std::make_move_iterator(appended.end()));
    // stable_sort keeps words with equal starts in their current order, tail words first.
    std::stable_sort(tail.begin(), tail.end(),
                     [](const TranscriptWord& a, const TranscriptWord& b) { return a.start < b.start; });
    // Only at this point does gathered change: the old tail is replaced by the merged one.
    gathered.erase(gathered.begin() + static_cast<std::ptrdiff_t>(tailBegin), gathered.end());
    gathered.insert(gathered.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return {};
}

} // namespace kestrova::transcription
