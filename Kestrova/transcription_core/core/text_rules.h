// The text rules transcripts share: lower-casing, user-perceived character counts and splitting
// at line breaks. Invalid UTF-8 never fails: each bad byte counts as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

// Full Unicode lower-case of the text.
std::string lowercasedText(std::string_view text);

// Extended grapheme clusters in the text.
std::size_t characterCount(std::string_view text);

// The pieces between line breaks (LF, VT, FF, CR, NEL, U+2028, U+2029); every break ends a
// piece, so "a\r\nb" gives "a", "" and "b". The pieces point into `text`.
std::vector<std::string_view> splitAtNewlines(std::string_view text);

} // namespace kestrova::transcription
