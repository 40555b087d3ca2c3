// UTF-8 helpers for text read from child processes.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::base {

// Each invalid sequence (maximal ill-formed subpart) becomes U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// Tab, line breaks (LF VT FF CR NEL) and the Unicode space and separator categories.
bool isWhitespaceOrNewline(char32_t cp);

// Trims isWhitespaceOrNewline characters at both ends; `text` must be valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

} // namespace kestrova::base
