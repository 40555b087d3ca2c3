/*
 * Implements MediaTime arithmetic with 128-bit intermediates, so products of values and time
 * scales are checked against 64 bits before they can overflow. Sums and differences go through
 * combine. It first settles the non-numeric kinds, then tries the exact common scale, and
 * otherwise falls back to the finer scale with rounding. A result beyond 64 bits becomes an
 * infinity with the sum's sign. Comparison cross-multiplies, and non-numeric kinds order by a
 * fixed rank.
 */
#include "Kestrova/recording/writer/media_time.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace kestrova::app {

namespace {

using Wide = __int128;

// Keeps sums of capture times (nanoseconds) and frame or sample steps exact, with room for
// hours of values in 64 bits.
constexpr std::int64_t kLargestCommonScale = std::int64_t(1) << 40;

// n / d rounded half away from zero (d > 0).
Wide divideRounded(Wide n, Wide d)
{
    // Division truncates toward zero, so the remainder carries n's sign and the rounding step
    // moves q away from zero: n = -7, d = 2 gives q = -3, r = -1, twice = 2 >= 2, result -4.
    const Wide q = n / d;
    const Wide r = n % d;
    if (r == 0)
        return q;
    const Wide twice = (r < 0 ? -r : r) * 2;
    if (twice >= d)
        return n < 0 ? q - 1 : q + 1;
    return q;
}

bool fits(Wide v)
{
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// The order of the non-numeric kinds among numeric times.
int rank(const MediaTime& t)
{
    // Invalid ranks lowest, then negative infinity, any numeric time, positive infinity, and
    // indefinite last.
    switch (t.kind) {
    case MediaTime::Kind::invalid: return 0;
    case MediaTime::Kind::negativeInfinity: return 1;
    case MediaTime::Kind::numeric: return 2;
    case MediaTime::Kind::positiveInfinity: return 3;
    case MediaTime::Kind::indefinite: return 4;
    }
    return 0;
}

MediaTime combine(const MediaTime& a, const MediaTime& b, int sign)
{
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    // Indefinite absorbs any valid operand, infinities included.
    if (a.kind == MediaTime::Kind::indefinite || b.kind == MediaTime::Kind::indefinite)
        return {0, 0, MediaTime::Kind::indefinite};
    if (!a.isNumeric() || !b.isNumeric()) {
        // For a difference, b's infinity flips sign, so x - (+inf) gives -inf.
        auto bKind = b.kind;
        if (sign < 0 && bKind == MediaTime::Kind::positiveInfinity)
            bKind = MediaTime::Kind::negativeInfinity;
        else if (sign < 0 && bKind == MediaTime::Kind::negativeInfinity)
            bKind = MediaTime::Kind::positiveInfinity;
        // Both sides are non-numeric, so they must be the same kind after the flip; +inf + -inf or
        // +inf - +inf is invalid.
        if (!a.isNumeric() && b.kind != MediaTime::Kind::numeric && a.kind != bKind)
            return MediaTime::invalid(); // +inf - +inf
        // With one non-numeric side, that side's kind wins, with b's kind already flipped for a
        // difference.
        return {0, 0, a.isNumeric() ? bKind : a.kind};
    }
    // Least common multiple of the scales: 600 and 48000 give 48000, and 1e9 and 48000 give 3e9
    // (gcd 16000), both below 2^40.
    const Wide lcm = Wide(a.timescale / std::gcd(a.timescale, b.timescale)) * b.timescale;
    if (lcm <= kLargestCommonScale) {
        const Wide sum = Wide(a.value) * (lcm / a.timescale) + sign * Wide(b.value) * (lcm / b.timescale);
        if (fits(sum))
            return MediaTime::make(static_cast<std::int64_t>(sum), static_cast<std::int64_t>(lcm));
    }
    // This path is taken when the common scale is too fine or the exact sum does not fit. Each
    // operand is rounded to the finer scale, so the result can be off by up to half a unit per
    // operand.
    const std::int64_t scale = std::max(a.timescale, b.timescale);
    const Wide sum = divideRounded(Wide(a.value) * scale, a.timescale) +
                     sign * divideRounded(Wide(b.value) * scale, b.timescale);
    if (!fits(sum))
        return {0, 0, sum > 0 ? MediaTime::Kind::positiveInfinity : MediaTime::Kind::negativeInfinity};
    return MediaTime::make(static_cast<std::int64_t>(sum), scale);
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int64_t timescale)
{
    if (!std::isfinite(seconds) || timescale <= 0)
        return invalid();
    // std::round rounds half away from zero. The 9.2e18 bound stays just under the int64 maximum,
    // so the cast below cannot overflow.
    const double scaled = std::round(seconds * static_cast<double>(timescale));
    if (std::fabs(scaled) >= 9.2e18)
        return {0, 0, scaled > 0 ? Kind::positiveInfinity : Kind::negativeInfinity};
    return make(static_cast<std::int64_t>(scaled), timescale);
}

double MediaTime::seconds() const
{
    switch (kind) {
    case Kind::numeric: return static_cast<double>(value) / static_cast<double>(timescale);
    case Kind::positiveInfinity: return std::numeric_limits<double>::infinity();
    case Kind::negativeInfinity: return -std::numeric_limits<double>::infinity();
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

MediaTime MediaTime::convertScale(std::int64_t newScale) const
{
    if (!isNumeric() || newScale <= 0)
        return *this;
    // Example: 7 at scale 480 to scale 600 is 4200 / 480 = 8.75, which rounds to 9.
    const Wide v = divideRounded(Wide(value) * newScale, timescale);
    if (!fits(v))
        return {0, 0, v > 0 ? Kind::positiveInfinity : Kind::negativeInfinity};
    return make(static_cast<std::int64_t>(v), newScale);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return combine(a, b, 1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return combine(a, b, -1); }

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b)
{
    if (!a.isNumeric() || !b.isNumeric())
        return rank(a) <=> rank(b);
    // Cross-multiplication compares instants across scales: 1/2 and 2/4 give 4 and 4, which are
    // equal.
    return Wide(a.value) * b.timescale <=> Wide(b.value) * a.timescale;
}

} // namespace kestrova::app
