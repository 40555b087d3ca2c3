// Exact base-10 numbers for money: a 128-bit mantissa and a power-of-ten exponent, so a price
// like 0.000015 stays what the service wrote and never passes through binary floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::openrouter {

// A plain value; any thread. Values with more than 38 significant digits keep the leading 38.
class Decimal {
public:
    constexpr Decimal() = default;
    static Decimal fromInt(std::int64_t value) { return Decimal(value, 0); }

    // C-locale decimal text: optional sign, digits with an optional fraction (a point), optional
    // exponent. No blanks, grouping, inf, nan or hex. None for anything else or an exponent
    // beyond ±128.
    static std::optional<Decimal> parse(std::string_view text);

    // Plain text without exponent or trailing fraction zeros: 1e-6 gives "0.000001".
    std::string text() const;

    // Plain text with at least `minFraction` fraction digits (no rounding; see rounded()).
    std::string text(int minFraction) const;

    bool isZero() const { return m_mantissa == 0; }
    bool isNegative() const { return m_mantissa < 0; }

    // The sum, kept to 38 significant digits (the last one rounded half to even).
    Decimal plus(const Decimal& other) const;

    Decimal times(std::int64_t factor) const;
    // 38 significant digits, the last one rounded half to even; `divisor` is never zero.
    Decimal dividedBy(std::int64_t divisor) const;
    // Rounded half to even to at most `digits` fraction digits.
    Decimal rounded(int digits) const;
    // Rounded half to even to at most `digits` significant digits (digits ≥ 1).
    Decimal roundedSignificant(int digits) const;

    // Equal values compare equal however they were written (1.50 == 1.5).
    bool operator==(const Decimal& other) const;

private:
    constexpr Decimal(__int128 mantissa, int exponent) : m_mantissa(mantissa), m_exponent(exponent) {}
    Decimal normalized() const;
    int digitCount() const;

    __int128 m_mantissa = 0;
    int m_exponent = 0; // the value is m_mantissa × 10^m_exponent
};

} // namespace kestrova::openrouter
