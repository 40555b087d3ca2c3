// The model identifier check.
#include "Kestrova/transcription_core/openrouter/openrouter_config.h"

namespace kestrova::openrouter::OpenRouterConfig {

namespace {

bool isValidSegment(std::string_view segment)
{
    // Segments "." and ".." are rejected even though every one of their characters is allowed.
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (char c : segment) {
        // Only ASCII letters, digits and three marks pass; any other byte, including UTF-8 bytes
        // above 127, fails.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

bool isValidModelID(std::string_view id)
{
    // The id is split at the first "/": "a/b/c" gives author "a" and slug "b/c", which is rejected
    // below, and "/x" gives an empty author.
    auto slash = id.find('/');
    if (slash == std::string_view::npos)
        return false;
    auto author = id.substr(0, slash);
    auto slug = id.substr(slash + 1);
    // A second "/" makes a third segment.
    return slug.find('/') == std::string_view::npos && isValidSegment(author) && isValidSegment(slug);
}

} // namespace kestrova::openrouter::OpenRouterConfig
