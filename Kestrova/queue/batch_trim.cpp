/*
 * Reads the start and end texts of a batch trim. normalizedTrimText decides which texts are times,
 * and trimSeconds turns an accepted text into seconds. batchTrim and its labels drop an inverted
 * pair, while batchTrimWarning and hasBatchTrimProblem report what the fields should show.
 * validateTrimRange is a separate check for the trim editor that also measures the range against a
 * source duration. The functions keep no state.
 */
#include "Kestrova/queue/batch_trim.h"

#include "converter_engine/clip_selection.h"
#include "converter_engine/timecode.h"
#include "kestrova_base/text/unicode_text.h"

#include <cmath>

namespace kestrova::app {

namespace {

bool isNonBlankNonTime(std::string_view text)
{
    // Blankness is judged after trimming, so a field of spaces is no problem; only leftover text
    // that fails the time grammar counts.
    return !base::unicode::trimHorizontalWhitespace(text).empty() && !normalizedTrimText(text);
}

} // namespace

std::optional<std::string> normalizedTrimText(std::string_view text)
{
    // The clip time grammar is the same one: whole text, ASCII digits, finite.
    auto parsed = engine::ClipSelection::parseTime(text);
    if (!parsed)
        return std::nullopt;
    return *parsed;
}

double trimSeconds(std::string_view timeText)
{
    // A text the parser rejects gives 0 seconds rather than an error, so callers pass only
    // normalized times.
    return engine::parseTimecodeSeconds(timeText).value_or(0);
}

std::optional<std::string> batchTrimWarning(std::string_view text, bool inverted)
{
    // Not-a-time is tested first, so a bad text shows that warning even when the pair is also
    // inverted.
    if (isNonBlankNonTime(text))
        return std::string(kNotATimeWarning);
    if (inverted)
        return std::string(kInvertedTrimWarning);
    return std::nullopt;
}

bool isBatchTrimInverted(std::string_view start, std::string_view end)
{
    auto startText = normalizedTrimText(start);
    auto endText = normalizedTrimText(end);
    // Order is judged only between two times: "5" with a blank end is not inverted.
    if (!startText || !endText)
        return false;
    // Equal times count as inverted: "1:00" against "1:00" gives 60 <= 60.
    return trimSeconds(*endText) <= trimSeconds(*startText);
}

std::optional<engine::Trim> batchTrim(std::string_view start, std::string_view end)
{
    if (isBatchTrimInverted(start, end))
        return std::nullopt;
    // Each side becomes none when blank or not a time, so a bad side is dropped instead of failing
    // the trim.
    engine::Trim trim{normalizedTrimText(start), normalizedTrimText(end)};
    if (trim.isEmpty())
        return std::nullopt;
    return trim;
}

std::optional<std::string> trimRangeLabel(const engine::Trim& trim)
{
    if (trim.isEmpty())
        return std::nullopt;
    // A missing side takes its open label, joined by an en dash: {none, "1:15"} gives
    // "start–1:15".
    return trim.start.value_or(std::string(kOpenTrimStart)) + "\u2013" + trim.end.value_or(std::string(kOpenTrimEnd));
}

std::optional<std::string> batchTrimLabel(std::string_view start, std::string_view end)
{
    auto trim = batchTrim(start, end);
    if (!trim)
        return std::nullopt;
    return trimRangeLabel(*trim);
}

bool hasBatchTrimProblem(std::string_view start, std::string_view end)
{
    return isBatchTrimInverted(start, end) || isNonBlankNonTime(start) || isNonBlankNonTime(end);
}

std::optional<std::string> validateTrimRange(std::string_view start, std::string_view end,
                                             std::optional<double> durationSeconds)
{
    // Only spaces and tabs count as blank here, a narrower test than the trimming in
    // isNonBlankNonTime.
    auto isBlank = [](std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; };
    const auto startText = normalizedTrimText(start);
    const auto endText = normalizedTrimText(end);
    if ((!isBlank(start) && !startText) || (!isBlank(end) && !endText))
        return std::string(kEnterFiniteTimeText);
    // A blank start counts as 0 seconds; a blank end stays absent and is checked against nothing.
    const double startSeconds = startText ? trimSeconds(*startText) : 0.0;
    const std::optional<double> endSeconds = endText ? std::optional<double>(trimSeconds(*endText)) : std::nullopt;
    if (!std::isfinite(startSeconds) || (endSeconds && !std::isfinite(*endSeconds)))
        return std::string(kEnterFiniteTimeText);
    if (endSeconds && startSeconds >= *endSeconds)
        return std::string(kStartBeforeEndText);
    if (!durationSeconds || !std::isfinite(*durationSeconds) || *durationSeconds <= 0)
        return std::nullopt;
    // With a 60-second source a start of "1:00" fails here, while an end of exactly "1:00" passes
    // below because only a larger end fails.
    if (startSeconds >= *durationSeconds)
        return std::string(kStartBeforeVideoEndText);
    if (endSeconds && *endSeconds > *durationSeconds)
        return std::string(kEndAfterVideoLengthText);
    return std::nullopt;
}

} // namespace kestrova::app
