// Decimal parsing, text and the few operations prices need, all in integer arithmetic.
#include "Kestrova/transcription_core/openrouter/decimal.h"

#include <algorithm>

namespace kestrova::openrouter {

namespace {

// A mantissa holds at most 38 digits, because 10^38 − 1 fits in a signed 128-bit integer, whose
// limit is about 1.7 × 10^38.
constexpr int kMaxDigits = 38;
constexpr int kMaxExponent = 128;

// Computed by repeated multiplication. Callers keep n at 38 or below, so the result stays within
// 128 bits.
constexpr __int128 powerOfTen(int n)
{
    __int128 result = 1;
    for (int i = 0; i < n; ++i)
        result *= 10;
    return result;
}

constexpr __int128 kMaxMantissa = powerOfTen(kMaxDigits) - 1;

__int128 magnitude(__int128 value)
{
    return value < 0 ? -value : value;
}

// value ÷ 10^shift, rounded half to even.
__int128 shiftedRight(__int128 value, int shift)
{
    if (shift <= 0)
        return value;
    if (shift > kMaxDigits)
        return 0; // |value| < 10^38, so below half of 10^39 and beyond
    const __int128 divisor = powerOfTen(shift);
    // Division truncates toward zero, so the rest has the value's sign. The tie test uses its
    // magnitude, and rounding up moves away from zero. For example, 35 shifted by 1 is 3 rest 5, a
    // tie with an odd 3, so it gives 4. 25 gives 2, and −35 gives −4.
    __int128 quotient = value / divisor;
    const __int128 twiceRest = magnitude(value % divisor) * 2;
    if (twiceRest > divisor || (twiceRest == divisor && quotient % 2 != 0))
        quotient += value < 0 ? -1 : 1;
    return quotient;
}

// Gives the digits of the magnitude, most significant first. The do-while loop makes zero give
// "0".
std::string digitsOf(__int128 value)
{
    std::string digits;
    value = magnitude(value);
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

} // namespace

std::optional<Decimal> Decimal::parse(std::string_view text)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // Digits collect into an integer mantissa. Leading zeros are skipped and don't count toward
    // the 38. Digits past the 38th are truncated: an integer digit raises the exponent and a
    // fraction digit is dropped. For example, "0.0015" skips the first 0, takes two fraction zeros
    // (exponent −2), then 1 and 5, which gives 15 × 10^−4.
    __int128 mantissa = 0;
    int kept = 0;        // significant digits in the mantissa
    long exponent = 0;   // adjusts for fraction digits kept and integer digits dropped
    int digitsSeen = 0;
    bool inFraction = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !inFraction) {
            inFraction = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        ++digitsSeen;
        if (mantissa == 0 && c == '0') {
            if (inFraction)
                --exponent;
            continue;
        }
        if (kept < kMaxDigits) {
            mantissa = mantissa * 10 + (c - '0');
            ++kept;
            if (inFraction)
                --exponent;
        } else if (!inFraction) {
            ++exponent;
        }
    }
    // A bare sign or point with no digit is refused, while "5." and ".5" are accepted.
    if (digitsSeen == 0)
        return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            negativeExponent = text[at++] == '-';
        long written = 0;
        const std::size_t first = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            written = std::min(written * 10 + (text[at] - '0'), 1'000'000L);
        if (at == first)
            return std::nullopt;
        exponent += negativeExponent ? -written : written;
    }
    // Anything after the number, such as a blank or a unit, rejects the whole text.
    if (at != text.size())
        return std::nullopt;
    Decimal value(negative ? -mantissa : mantissa, 0);
    // Zero ignores its exponent, so "0e999" parses as zero.
    if (mantissa == 0)
        return value;
    if (exponent < -kMaxExponent - kMaxDigits || exponent > kMaxExponent)
        return std::nullopt;
    value.m_exponent = static_cast<int>(exponent);
    value = value.normalized();
    if (value.m_exponent < -kMaxExponent - kMaxDigits)
        return std::nullopt;
    return value;
}

Decimal Decimal::normalized() const
{
    // Trailing zeros move into the exponent so each nonzero value has a single form. For example,
    // 150 × 10^−2 becomes 15 × 10^−1, and zero becomes 0 × 10^0.
    if (m_mantissa == 0)
        return {};
    Decimal value = *this;
    while (value.m_mantissa % 10 == 0) {
        value.m_mantissa /= 10;
        ++value.m_exponent;
    }
    return value;
}

int Decimal::digitCount() const
{
    return static_cast<int>(digitsOf(m_mantissa).size());
}

std::string Decimal::text() const
{
    // Normalizing first drops trailing fraction zeros, so 1.50 prints as "1.5".
    return normalized().text(0);
}

std::string Decimal::text(int minFraction) const
{
    std::string digits = digitsOf(m_mantissa);
    std::string result = m_mantissa < 0 ? "-" : "";
    // A non-negative exponent prints as an integer with that many zeros appended. For example, 15
    // × 10^2 with minFraction 2 gives "1500.00".
    if (m_exponent >= 0) {
        result += digits;
        if (m_mantissa != 0)
            result.append(static_cast<std::size_t>(m_exponent), '0');
        if (minFraction > 0)
            result += "." + std::string(static_cast<std::size_t>(minFraction), '0');
        return result;
    }
    const auto fraction = static_cast<std::size_t>(-m_exponent);
    // Zeros are padded in front so at least one integer digit remains. For example, 15 × 10^−4
    // gives the digits "00015", split into "0" and "0015", which prints "0.0015".
    if (digits.size() <= fraction)
        digits.insert(0, fraction - digits.size() + 1, '0');
    std::string fractionText = digits.substr(digits.size() - fraction);
    if (fractionText.size() < static_cast<std::size_t>(minFraction))
        fractionText.append(static_cast<std::size_t>(minFraction) - fractionText.size(), '0');
    return result + digits.substr(0, digits.size() - fraction) + "." + fractionText;
}

Decimal Decimal::times(std::int64_t factor) const
{
    if (m_mantissa == 0 || factor == 0)
        return {};
    Decimal value = *this;
    const __int128 by = factor;
    // Low digits are rounded off, raising the exponent, until the product cannot pass 38 digits.
    // The result loses precision instead of overflowing.
    while (magnitude(value.m_mantissa) > kMaxMantissa / magnitude(by)) {
        value.m_mantissa = shiftedRight(value.m_mantissa, 1);
        ++value.m_exponent;
    }
    value.m_mantissa *= by;
    return value.normalized();
}

Decimal Decimal::plus(const Decimal& other) const
{
    Decimal larger = normalized();
    Decimal smaller = other.normalized();
    if (larger.m_mantissa == 0)
        return smaller;
    if (smaller.m_mantissa == 0)
        return larger;
    // After the swap, `larger` means the one with the larger exponent, not the larger value.
    if (larger.m_exponent < smaller.m_exponent)
        std::swap(larger, smaller);
    // Bring the larger exponent down while the mantissa has room; what is still apart is
    // rounded off the smaller one's low digits.
    while (larger.m_exponent > smaller.m_exponent && magnitude(larger.m_mantissa) <= kMaxMantissa / 10) {
        larger.m_mantissa *= 10;
        --larger.m_exponent;
    }
    // For example, 100 + 0.5 is 1 × 10^2 plus 5 × 10^−1. The 1 scales to 1000 × 10^−1, the
    // exponents meet, and the sum is 1005 × 10^−1, which is 100.5.
    if (smaller.m_exponent < larger.m_exponent) {
        smaller.m_mantissa = shiftedRight(smaller.m_mantissa, larger.m_exponent - smaller.m_exponent);
        smaller.m_exponent = larger.m_exponent;
    }
    __int128 sum = 0;
    // Two 38-digit mantissas can pass the 128-bit range; one digit less each cannot.
    if (__builtin_add_overflow(larger.m_mantissa, smaller.m_mantissa, &sum)) {
        sum = shiftedRight(larger.m_mantissa, 1) + shiftedRight(smaller.m_mantissa, 1);
        ++larger.m_exponent;
    }
    // A sum can reach 39 digits, so one digit is rounded off to keep the mantissa within its
    // bound.
    if (magnitude(sum) > kMaxMantissa) {
        sum = shiftedRight(sum, 1);
        ++larger.m_exponent;
    }
    return Decimal(sum, larger.m_exponent).normalized();
}

Decimal Decimal::dividedBy(std::int64_t divisor) const
{
    if (m_mantissa == 0)
        return {};
    Decimal value = *this;
    // The mantissa is widened toward 38 digits first, so the integer quotient keeps as many digits
    // as it can. For example, 1 becomes 10^37 × 10^−37 before it is divided by 3.
    while (magnitude(value.m_mantissa) <= kMaxMantissa / 10) {
        value.m_mantissa *= 10;
        --value.m_exponent;
    }
    const __int128 by = divisor;
    __int128 quotient = value.m_mantissa / by;
    const __int128 twiceRest = magnitude(value.m_mantissa % by) * 2;
    // Ties go to even here too. The rounding step follows the quotient's sign, which is negative
    // when exactly one operand is negative.
    if (twiceRest > magnitude(by) || (twiceRest == magnitude(by) && quotient % 2 != 0))
        quotient += (value.m_mantissa < 0) != (by < 0) ? -1 : 1;
    value.m_mantissa = quotient;
    return value.normalized();
}

Decimal Decimal::rounded(int digits) const
{
    // With at most `digits` fraction digits there is nothing to round. Otherwise, 0.125 rounded to
    // 2 digits shifts 125 × 10^−3 by one, a tie with an even 12, which gives 0.12.
    if (m_exponent >= -digits)
        return normalized();
    Decimal value(shiftedRight(m_mantissa, -digits - m_exponent), -digits);
    return value.normalized();
}

Decimal Decimal::roundedSignificant(int digits) const
{
    // For example, 0.123456 has 6 digits. Rounding to 3 gives a shift of 3 and the result 123 ×
    // 10^−3, which is 0.123.
    const int shift = digitCount() - digits;
    if (m_mantissa == 0 || shift <= 0)
        return normalized();
    Decimal value(shiftedRight(m_mantissa, shift), m_exponent + shift);
    return value.normalized();
}

bool Decimal::operator==(const Decimal& other) const
{
    // Comparing normalized forms makes 150 × 10^−2 equal to 15 × 10^−1.
    const Decimal left = normalized();
    const Decimal right = other.normalized();
    return left.m_mantissa == right.m_mantissa && left.m_exponent == right.m_exponent;
}

} // namespace kestrova::openrouter
