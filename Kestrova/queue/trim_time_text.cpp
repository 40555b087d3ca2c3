#include "Kestrova/queue/trim_time_text.h"

#include "converter_engine/timecode.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/unicode_text.h"

#include <cmath>

namespace kestrova::app {

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kTimeCharacters = "0123456789:.";
// 10^309 is beyond the largest double, whatever the later fields add.
constexpr std::size_t kMostFiniteIntegerDigits = 309;

// The first field has more significant digits than any finite double: no need to read them.
bool exceedsEveryDouble(std::string_view time)
{
    std::size_t end = time.find_first_of(":.");
    if (end == std::string_view::npos)
        end = time.size();
    const std::size_t significant = time.find_first_not_of('0');
    return significant < end && end - significant > kMostFiniteIntegerDigits;
}

// Only spaces, tabs and other blanks, or nothing. Most texts show at their first byte that they
// are not blank, without a pass over the rest.
bool isBlank(std::string_view text)
{
    if (!text.empty() && static_cast<unsigned char>(text.front()) < 0x80 && text.front() != ' '
        && text.front() != '\t')
        return false;
    return base::unicode::trimHorizontalWhitespace(text).empty();
}

std::optional<std::string> nonEmpty(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

// Shifted times never go below zero, and never to negative zero, which prints as "-0".
double clampedAtZero(double seconds)
{
    return seconds > 0 ? seconds : 0.0;
}

} // namespace

std::optional<double> parseTrimTime(std::string_view text)
{
    // One pass of hand scanning, never std::regex: a pasted or loaded text may be a megabyte.
    // Only blanks may surround the time, and the time itself is ASCII, so it is the run of
    // digits, colons and points that starts at the first digit.
    const std::size_t first = text.find_first_of(kDigits);
    if (first == std::string_view::npos
        || !base::unicode::trimHorizontalWhitespace(text.substr(0, first)).empty())
        return std::nullopt;
    std::size_t last = text.find_first_not_of(kTimeCharacters, first);
    if (last == std::string_view::npos)
        last = text.size();
    if (!base::unicode::trimHorizontalWhitespace(text.substr(last)).empty())
        return std::nullopt;
    const std::string_view time = text.substr(first, last - first);
    if (!engine::matchesTimeGrammar(time) || exceedsEveryDouble(time))
        return std::nullopt;
    const auto seconds = engine::parseTimecodeSeconds(time);
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    return seconds;
}

std::optional<double> trimRangeDuration(std::string_view start, std::string_view end)
{
    double startSeconds = 0;
    if (!isBlank(start)) {
        const auto parsed = parseTrimTime(start);
        if (!parsed)
            return std::nullopt;
        startSeconds = *parsed;
    }
    const auto endSeconds = parseTrimTime(end);
    if (!endSeconds || !(startSeconds < *endSeconds))
        return std::nullopt;
    return *endSeconds - startSeconds;
}

std::string trimTimeText(double seconds)
{
    std::string text = base::formatFixed(seconds, 6);
    // Only the fraction's trailing zeros go, once: "100.000000" is "100", not "1".
    if (const auto point = text.find('.'); point != std::string::npos) {
        const auto lastKept = text.find_last_not_of('0');
        text.erase(lastKept == point ? point : lastKept + 1);
    }
    // A value that rounds to zero from below would read "-0".
    if (text == "-0")
        text = "0";
    return text;
}

std::optional<std::string> offsetTrimText(std::string_view text, EmptyTrimText empty, double offsetSeconds)
{
    if (isBlank(text) && empty == EmptyTrimText::zero) {
        if (!std::isfinite(offsetSeconds))
            return std::nullopt;
        return trimTimeText(clampedAtZero(offsetSeconds));
    }
    const auto value = parseTrimTime(text);
    if (!value || !std::isfinite(offsetSeconds))
        return std::nullopt;
    const double sum = *value + offsetSeconds;
    if (!std::isfinite(sum))
        return std::nullopt;
    return trimTimeText(clampedAtZero(sum));
}

std::optional<double> seekableTrimTime(std::string_view text, double durationSeconds)
{
    const auto value = isBlank(text) ? std::optional<double>(0.0) : parseTrimTime(text);
    if (!value || !(*value >= 0) || !std::isfinite(durationSeconds) || !(durationSeconds > 0)
        || !(*value < durationSeconds))
        return std::nullopt;
    return *value;
}

engine::Trim trimFromTexts(std::string_view start, std::string_view end)
{
    return engine::Trim{nonEmpty(base::unicode::trimHorizontalWhitespace(start)),
                        nonEmpty(base::unicode::trimHorizontalWhitespace(end))};
}

} // namespace kestrova::app
