/*
 * Byte-wise ASCII case folding built on the constexpr asciiLower(char): the string version lowers
 * a copy, and both comparisons fold each byte of both sides, so only A-Z ever match their
 * lowercase forms.
 */
#include "kestrova_base/text/ascii_text.h"

namespace kestrova::base {

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix)
{
    // The size check comes first so the substr start cannot underflow; an empty suffix matches
    // every text.
    return text.size() >= suffix.size() && equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace kestrova::base
