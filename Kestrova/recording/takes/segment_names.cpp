// Segment names and their canonical form.
#include "Kestrova/recording/takes/segment_names.h"

#include <charconv>
#include <cstdio>

namespace kestrova::app {

namespace {
constexpr std::string_view kPrefix = "segment-";
constexpr std::string_view kSuffix = ".mp4";
} // namespace

// Pads to at least five digits, so 7 gives "segment-00007.mp4", while 123456 keeps all six digits
// as "segment-123456.mp4".
std::string segmentName(std::int64_t number)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "segment-%05lld.mp4", static_cast<long long>(number));
    return buffer;
}

std::optional<std::int64_t> canonicalSegmentNumber(std::string_view name)
{
    // Requires at least one character between prefix and suffix, so "segment-.mp4" is refused
    // before any parsing.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return std::nullopt;
    const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // from_chars takes neither a sign nor blanks, so "+7" and " 7" fail here.
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 0)
        return std::nullopt;
    // The round trip refuses spellings that from_chars still accepts: "segment-7.mp4" and
    // "segment-000007.mp4" both parse to 7 but format as "segment-00007.mp4", so neither is
    // canonical.
    if (segmentName(number) != name)
        return std::nullopt;
    return number;
}

} // namespace kestrova::app
