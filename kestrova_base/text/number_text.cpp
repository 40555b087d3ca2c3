/*
 * Converts between numbers and text without the process's locale. Output goes through
 * std::to_chars. Parsing uses from_chars for integers and strtod_l with a C locale for doubles,
 * behind whole-text checks that reject leftover bytes and leading space. For decimals, the checks
 * also reject anything but plain digits, a point and an exponent.
 */
#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <locale.h>

namespace kestrova::base {

namespace {

locale_t cLocale()
{
    // The C locale is created once on first use, as a function-local static with thread-safe
    // initialisation, and kept for the life of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

} // namespace

std::string formatFixed(double value, int precision)
{
    // Room for the largest double's 309 integer digits, a sign, a point and every decimal.
    std::string text(320 + static_cast<std::size_t>(std::max(precision, 0)), '\0');
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, precision);
    // A failed conversion yields an empty string.
    text.resize(ec == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0);
    return text;
}

std::string formatShortest(double value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string formatInt(std::int64_t value)
{
    char buffer[24];
    // 24 bytes fit the 20 characters of the most negative int64, so this conversion cannot run out
    // of room.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

double strtodC(std::string_view text, std::size_t* consumed)
{
    // strtod needs a terminated string; keep it on the stack for short texts.
    std::string copy(text);
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale());
    if (consumed)
        *consumed = static_cast<std::size_t>(end - copy.c_str());
    return value;
}

std::optional<double> parseDoubleWhole(std::string_view text)
{
    // strtod would skip any of these; the whole text must be the number.
    if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos)
        return std::nullopt;
    std::size_t used = 0;
    double value = strtodC(text, &used);
    // A zero count rejects text without a leading number, and a short count rejects trailing bytes
    // such as "1.5x". Anything else strtod_l reads in full is accepted, including hexadecimal and
    // infinity texts.
    if (used == 0 || used != text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseDecimalWhole(std::string_view text)
{
    // Checks plain decimal syntax by hand: an optional sign, digits with an optional point and
    // fraction, at least one digit in all, then an optional exponent with at least one digit. ".5"
    // and "5." pass; "." and "1e" fail.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && isAsciiDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isAsciiDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < n && isAsciiDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    // The syntax is checked above, so strtod reads exactly this text.
    std::size_t used = 0;
    double value = strtodC(text, &used);
    if (used != n)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseIntWhole(std::string_view text)
{
    std::int64_t value = 0;
    // Empty text and a leading plus fail here; from_chars reads a minus but no leading space, and
    // it fails with result_out_of_range past the int64 range.
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing bytes fail as well: "12a" gives none.
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace kestrova::base
