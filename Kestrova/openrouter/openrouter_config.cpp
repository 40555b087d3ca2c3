// The model identifier check.
#include "Kestrova/openrouter/openrouter_config.h"

namespace kestrova::openrouter::OpenRouterConfig {

namespace {

// A piece is one or more ASCII letters, digits, ".", "_" or "-", and may not be "." or ".." alone;
// "gpt-4.1" passes, while "gpt 4" fails on the space.
bool isValidPiece(std::string_view piece)
{
    if (piece.empty() || piece == "." || piece == "..")
        return false;
    for (char c : piece) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

// Splits at the first "/": "openai/gpt-4o" gives author "openai" and slug "gpt-4o"; an id with no
// slash, or with an empty side such as "openai/", is refused.
bool isValidModelID(std::string_view id)
{
    auto slash = id.find('/');
    if (slash == std::string_view::npos)
        return false;
    auto author = id.substr(0, slash);
    auto slug = id.substr(slash + 1);
    // A second "/" makes a third piece.
    return slug.find('/') == std::string_view::npos && isValidPiece(author) && isValidPiece(slug);
}

} // namespace kestrova::openrouter::OpenRouterConfig
