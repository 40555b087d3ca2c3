// The Unicode text rules names and time fields follow: horizontal whitespace, user-perceived
// characters (extended grapheme clusters), control characters and lower-casing, through utf8proc.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::base::unicode {

// The text's code points; nullopt when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode(std::string_view text);
// Like decode, but each invalid byte becomes U+FFFD.
std::vector<char32_t> decodeLossy(std::string_view text);
std::string encode(const std::vector<char32_t>& codePoints);

// Space separators (Zs) and TAB; line breaks are not horizontal whitespace.
bool isHorizontalWhitespace(char32_t c);
// LF, VT, FF, CR, NEL, U+2028, U+2029.
bool isNewline(char32_t c);
// General categories Cc and Cf.
bool isControl(char32_t c);

// Removes horizontal whitespace from both ends; invalid bytes count as text.
std::string_view trimHorizontalWhitespace(std::string_view text);

// Where each extended grapheme cluster ends, as offsets into codePoints, in order.
std::vector<std::size_t> graphemeEnds(const std::vector<char32_t>& codePoints);
// Number of extended grapheme clusters.
std::size_t graphemeCount(const std::vector<char32_t>& codePoints);
// The first `count` grapheme clusters.
std::vector<char32_t> firstGraphemes(const std::vector<char32_t>& codePoints, std::size_t count);

// Canonical decomposition (NFD) with canonical ordering; nullopt when not valid UTF-8.
std::optional<std::vector<char32_t>> canonicalDecomposition(std::string_view text);

// Canonical composition (NFC); text that is not valid UTF-8 comes back unchanged.
std::string canonicalComposition(std::string_view text);

// General categories L* (letters), N* (numbers of any kind) and M* (combining marks).
bool isLetter(char32_t c);
bool isNumber(char32_t c);
bool isMark(char32_t c);

// Full lower-case mapping, U+0130 becoming "i" and U+0307.
std::vector<char32_t> lowercased(const std::vector<char32_t>& codePoints);

} // namespace kestrova::base::unicode
