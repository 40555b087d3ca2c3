// Retry-After as seconds ("120", " 2.5 ") or as "EEE, dd MMM yyyy HH:mm:ss GMT".
#include "Kestrova/transcription_core/openrouter/retry_after.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <string>

namespace kestrova::openrouter {

namespace {

std::string_view trimSpacesAndTabs(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// strtod in the C locale, whatever locale the process runs under, every character consumed.
std::optional<double> readNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::string copy(text);
    char* end = nullptr;
    double value = cLocale != locale_t(0) ? strtod_l(copy.c_str(), &end, cLocale) : std::strtod(copy.c_str(), &end);
    // A leading white space is skipped by strtod, but it makes the text no number here.
    if (end != copy.c_str() + copy.size() || std::isspace(static_cast<unsigned char>(copy.front())))
        return std::nullopt;
    return value;
}

int indexIn(std::string_view word, const std::array<std::string_view, 12>& names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == word)
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<int> digits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

constexpr std::array<std::string_view, 12> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Sun, 06 Nov 1994 08:49:37 GMT", exactly that shape. Kept in whole seconds: any four-digit
// year fits them, while the clock's own nanoseconds overflow outside 1678-2262.
std::optional<std::chrono::sys_seconds> readHttpDate(std::string_view text)
{
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    if (indexIn(text.substr(0, 3), kDays, 7) < 0)
        return std::nullopt;
    int month = indexIn(text.substr(8, 3), kMonths, 12);
    auto day = digits(text.substr(5, 2));
    auto year = digits(text.substr(12, 4));
    auto hour = digits(text.substr(17, 2));
    auto minute = digits(text.substr(20, 2));
    auto second = digits(text.substr(23, 2));
    if (month < 0 || !day || !year || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month + 1)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute)
        + std::chrono::seconds(*second);
}

} // namespace

std::optional<double> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now)
{
    auto text = trimSpacesAndTabs(value);
    if (auto number = readNumber(text)) {
        // NaN fails the comparison too.
        if (*number >= 0.0)
            return *number;
        return std::nullopt;
    }
    if (auto date = readHttpDate(text)) {
        // Subtracted as seconds in floating point: converting the date to the clock's type
        // first would overflow for a year like 1194 or 9999.
        const double seconds = static_cast<double>(date->time_since_epoch().count())
                               - std::chrono::duration<double>(now.time_since_epoch()).count();
        if (seconds >= 0.0)
            return seconds;
    }
    return std::nullopt;
}

} // namespace kestrova::openrouter
