/*
 * Turns ffmpeg progress text into snapshots. consume appends each chunk to a buffer, passes every
 * complete line to applyLine, and keeps the unfinished tail for the next call. applyLine updates
 * the running snapshot key by key and emits a copy at each "progress" line, so earlier values
 * carry into later blocks. A tail longer than kMaxLineBytes is dropped, and the rest of that line
 * is skipped up to its line feed.
 */
#include "converter_engine/progress_parser.h"

#include "converter_engine/timecode.h"
#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova::engine {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Infinity and NaN are rejected here, so speed and output time only ever hold finite numbers.
std::optional<double> finiteDecimal(std::string_view text)
{
    const std::optional<double> value = base::parseDecimalWhole(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Optional sign, then ASCII digits only; nullopt on anything else or on overflow.
std::optional<std::int64_t> parseFrameCount(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate negatively so that the most negative value still fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : text) {
        if (!base::isAsciiDigit(c))
            return std::nullopt;
        const int digit = c - '0';
        // Stops before value * 10 - digit could fall below the minimum; "-9223372036854775808" is
        // still accepted.
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Reached by "9223372036854775808" without a minus sign, whose negation cannot be represented.
    if (value == kMin)
        return std::nullopt;
    return -value;
}

} // namespace

std::optional<double> ProgressSnapshot::fraction(std::optional<double> expectedDuration) const
{
    if (!expectedDuration || !std::isfinite(*expectedDuration) || !(*expectedDuration > 0))
        return std::nullopt;
    if (!outTimeSeconds || !std::isfinite(*outTimeSeconds))
        return std::nullopt;
    // For example, 30 s of output against 120 s expected gives 0.25, and 150 s is clamped to 1.
    return std::clamp(*outTimeSeconds / *expectedDuration, 0.0, 1.0);
}

std::vector<ProgressSnapshot> ProgressParser::consume(std::string_view chunk)
{
    std::vector<ProgressSnapshot> snapshots;
    buffer.append(chunk);

    std::size_t start = 0;
    // While a line is being skipped, everything before the first line feed in the buffer still
    // belongs to it.
    if (discardingOversizedLine) {
        const std::size_t newline = buffer.find('\n');
        if (newline == std::string::npos) {
            buffer.clear();
            return snapshots;
        }
        start = newline + 1;
        discardingOversizedLine = false;
    }

    for (std::size_t newline; (newline = buffer.find('\n', start)) != std::string::npos;) {
        applyLine(std::string_view(buffer).substr(start, newline - start), snapshots);
        start = newline + 1;
    }
    // Only the text after the last line feed stays, to be joined with the next chunk.
    buffer.erase(0, start);

    if (buffer.size() > kMaxLineBytes) {
        buffer.clear();
        discardingOversizedLine = true;
    }
    return snapshots;
}

void ProgressParser::applyLine(std::string_view line, std::vector<ProgressSnapshot>& snapshots)
{
    line = trimBlanks(line);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);

    if (key == "out_time_us" || key == "out_time_ms") {
        // Both carry microseconds; an unreadable one (N/A) clears the time.
        const std::optional<double> microseconds = finiteDecimal(value);
        // For example, 1500000 microseconds becomes 1.5 seconds.
        current.outTimeSeconds = microseconds ? std::optional(*microseconds / 1'000'000) : std::nullopt;
    } else if (key == "out_time") {
        // An unreadable text keeps what a microsecond line of the block gave.
        if (const std::optional<double> seconds = parseTimecodeSeconds(value))
            current.outTimeSeconds = seconds;
    } else if (key == "frame") {
        current.frame = parseFrameCount(value);
    } else if (key == "speed") {
        std::string digits;
        // Every 'x' is removed, so "1.5x" parses as 1.5, while "N/A" leaves speed empty.
        for (char c : value) {
            if (c != 'x')
                digits += c;
        }
        current.speed = finiteDecimal(trimBlanks(digits));
    } else if (key == "progress") {
        // Any value other than "end", such as "continue", marks the snapshot as not final.
        current.isEnd = value == "end";
        snapshots.push_back(current);
    }
}

} // namespace kestrova::engine
