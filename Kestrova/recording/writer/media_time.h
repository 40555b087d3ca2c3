// A rational media time on the capture clock: exact sums, differences and comparisons, and
// conversion to another time scale rounding half away from zero. Pure; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace kestrova::app {

struct MediaTime {
    enum class Kind : std::uint8_t { invalid, numeric, positiveInfinity, negativeInfinity, indefinite };

    std::int64_t value = 0;
    std::int64_t timescale = 0; // units per second
    Kind kind = Kind::invalid;

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime make(std::int64_t value, std::int64_t timescale)
    {
        return timescale > 0 ? MediaTime{value, timescale, Kind::numeric} : MediaTime{};
    }
    // Rounded half away from zero to `timescale`; not numeric for a value that is not finite.
    static MediaTime fromSeconds(double seconds, std::int64_t timescale);

    constexpr bool isValid() const { return kind != Kind::invalid; }
    // Valid and neither infinite nor indefinite.
    constexpr bool isNumeric() const { return kind == Kind::numeric; }
    double seconds() const; // NaN when not numeric

    // Rounded half away from zero; a time that is not numeric stays as it is.
    MediaTime convertScale(std::int64_t timescale) const;

    // Exact at the common time scale where that stays below 2^40 units per second; otherwise
    // at the finer of the two, rounded.
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);

    // Compares instants, whatever their time scales. Invalid orders before everything,
    // as the platform's comparison does; tests compare numeric times only.
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }
};

// The later / earlier of two times.
inline MediaTime later(const MediaTime& a, const MediaTime& b) { return a < b ? b : a; }
inline MediaTime earlier(const MediaTime& a, const MediaTime& b) { return b < a ? b : a; }

} // namespace kestrova::app
