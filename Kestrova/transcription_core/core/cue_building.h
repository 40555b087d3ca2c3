// Timed words grouped into subtitle cues, and the tests that tell whether a chunk's words
// spell its text.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcript.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

// Longest span of one cue, from its first word's start to its last word's end.
inline constexpr double kMaxCueSeconds = 6.0;
// Most characters of a cue's words joined by single spaces.
inline constexpr std::size_t kMaxCueCharacters = 84;
// A first line reaching this many characters moves the word to the second line.
inline constexpr std::size_t kCueLineBreakCharacters = 43;

// Cues of at most two lines from words in time order; a word that is blank, badly timed, out of
// order or with an impossible speaker fails the whole list, as does an empty list. The check
// runs before each word; what it throws passes through. Pure.
[[nodiscard]] std::expected<std::vector<TranscriptSegment>, TranscriptFormattingError>
buildCues(const std::vector<TranscriptWord>& words, const CancellationCheck& check = {});

// One cue from a non-empty group of words, wrapped onto at most two lines.
TranscriptSegment makeCue(const TranscriptWord* first, std::size_t count, const CancellationCheck& check = {});

// Whether the words, concatenated, hold the same letters, marks and digits as the text
// (ignoring case, spaces and punctuation); false when the text has none.
bool wordsMatchText(const std::vector<TranscriptWord>& words, std::string_view text, const CancellationCheck& check = {});

// The text lower-cased with everything but letters, marks and digits dropped.
std::string alphanumericFold(std::string_view text, const CancellationCheck& check = {});

// A word's match token: trimmed of punctuation and white space at both ends, lower-cased.
std::string matchToken(std::string_view word);
std::vector<std::string> matchTokens(const TranscriptWord* first, std::size_t count, const CancellationCheck& check = {});

} // namespace kestrova::transcription
