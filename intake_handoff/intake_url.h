// The one codec for kestrova intake URLs, used both to build them (the server's delivery,
// the helper's fallbacks) and to read them. Query names and values are percent-encoded
// byte for byte; "+" is always %2B and never read as a space. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::handoff {

struct IntakeURLQueryItem {
    std::string name;
    std::optional<std::string> value; // absent when the item has no "="
    bool operator==(const IntakeURLQueryItem&) const = default;
};

// A URL split into its parts, the raw text kept as it came.
struct IntakeURLParts {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::vector<IntakeURLQueryItem>> query; // absent without "?"
};

// Everything but unreserved characters and "/" as %XX with upper-case digits.
std::string percentEncodeQueryComponent(std::string_view text);

// %XX escapes decoded byte for byte ("+" stays "+"). Nothing for a truncated or non-hex
// escape, one that yields NUL, or a result that is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// scheme "://" host "?" items joined by "&", each "name=value" (or "name" without a value).
std::string buildIntakeURL(std::string_view scheme, std::string_view host, const std::vector<IntakeURLQueryItem>& items);

// Splits scheme, authority and query; decodes each query item's name and value. Nothing when
// the text is not a well-formed URL: characters outside printable ASCII or not allowed in a
// URL, a bad or NUL-producing escape, decoded text that is not UTF-8, a user or port in the
// authority, or no "//" authority at all.
std::optional<IntakeURLParts> splitIntakeURL(std::string_view text);

} // namespace kestrova::handoff
