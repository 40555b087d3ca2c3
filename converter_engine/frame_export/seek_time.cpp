/*
 * Turns the analysis's text forms of a time base and a seek into integers, and converts a pts to
 * whole microseconds rounded up. Parsing rejects out-of-range text instead of clamping it, so the
 * products computed afterwards stay within their bounds.
 */
#include "converter_engine/frame_export/seek_time.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::engine::seek_time {

std::optional<TimeBase> parseTimeBase(std::string_view text)
{
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto numerator = base::parseIntWhole(text.substr(0, slash));
    auto denominator = base::parseIntWhole(text.substr(slash + 1));
    if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0 || *numerator > 1'000'000'000
        || *denominator > 1'000'000'000)
        return std::nullopt;
    return TimeBase{*numerator, *denominator};
}

std::optional<std::int64_t> parseMicroseconds(std::string_view text)
{
    const bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    const auto dot = text.find('.');
    // The dot must not lead and exactly six digits must follow it, so "12.5", ".500000" and
    // "-.500000" all give nothing.
    if (dot == std::string_view::npos || dot == 0 || text.size() - dot - 1 != 6)
        return std::nullopt;
    auto whole = base::parseIntWhole(text.substr(0, dot));
    auto fraction = base::parseIntWhole(text.substr(dot + 1));
    if (!whole || !fraction || *whole < 0 || *whole > 1'000'000'000 || *fraction < 0)
        return std::nullopt;
    // The whole part is at most 1e9, so the value stays near 1e15, far inside 64 bits.
    const std::int64_t value = *whole * 1'000'000 + *fraction;
    return negative ? -value : value;
}

__int128 ceilMicroseconds(std::int64_t pts, TimeBase base)
{
    // Computed in 128 bits: a 64-bit pts times a numerator of up to 1e9 times 1e6 can pass 64
    // bits.
    const __int128 scaled = __int128(pts) * base.numerator * 1'000'000;
    __int128 quotient = scaled / base.denominator;
    // Division truncates toward zero, which is already the ceiling for negative values, so only
    // positive ones round up. For example, pts 7 at 1/3 gives 7,000,000 / 3 = 2,333,333 remainder
    // 1, so 2,333,334.
    if (scaled % base.denominator != 0 && scaled > 0)
        ++quotient;
    return quotient;
}

} // namespace kestrova::engine::seek_time
