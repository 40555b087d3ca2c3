// Time texts of trim fields, clip rows and Fast cut plans: reading them as seconds, writing
// seconds back, and the range checks built on them. Reading never uses std::regex and writing
// never follows the process's locale. Pure; any thread.
#pragma once

#include "Kestrova/queue/batch_trim.h" // validateTrimRange, trimRangeLabel: the same rules for the editor
#include "converter_engine/conversion_options.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// Seconds of SS, MM:SS or HH:MM:SS (ASCII digits, later fields 0 to 59, a fraction after the
// last field) once surrounding spaces and tabs are gone; none for anything else, an empty text
// or a value too large to be finite.
std::optional<double> parseTrimTime(std::string_view text);

// end − start when the start (empty: 0) is before the end; none when either side is no time
// or the end is empty.
std::optional<double> trimRangeDuration(std::string_view start, std::string_view end);

// Six decimals with a point, trailing zeros and a bare point removed: 90 → "90", 100 → "100",
// 0.5 → "0.5", 123.4567891 → "123.456789". Zero, negative zero included, is "0".
std::string trimTimeText(double seconds);

// What an empty text means when shifted: no time (an end field) or 0 (a start field).
enum class EmptyTrimText { noTime, zero };

// The text moved by `offsetSeconds`, never below 0; none when the text is no time, the offset
// or the sum is not finite.
std::optional<std::string> offsetTrimText(std::string_view text, EmptyTrimText empty, double offsetSeconds);

// Where the player goes for a clip start: its seconds (empty: 0) when they lie within a video
// of a known positive length, else none.
std::optional<double> seekableTrimTime(std::string_view text, double durationSeconds);

// A trim of the two texts without surrounding spaces and tabs, an empty side absent. Makes no
// syntax check: validate with validateTrimRange first.
engine::Trim trimFromTexts(std::string_view start, std::string_view end);

} // namespace kestrova::app
