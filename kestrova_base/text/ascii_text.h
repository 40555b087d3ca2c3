// ASCII-only case folding for protocol words, extensions and tool output, where a locale's or
// Unicode's rules must not apply.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::base {

constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only A-Z change; every other byte, UTF-8 included, stays as it is.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

} // namespace kestrova::base
