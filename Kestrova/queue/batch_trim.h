// The rules that read the batch trim texts: which texts are times, their seconds, the
// warnings under the fields, and the trim and label they give. Pure; any thread.
#pragma once

#include "Kestrova/queue/queue_texts.h"
#include "converter_engine/conversion_options.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// The text without surrounding spaces and tabs when it is a time (SS, MM:SS or HH:MM:SS in
// ASCII digits, later fields at most 59, an optional fraction, the whole text); none when it
// is blank or not a time. A line break or a non-ASCII digit makes it not a time.
std::optional<std::string> normalizedTrimText(std::string_view text);

// Seconds of a text normalizedTrimText accepted ("1:15" → 75, "01:02:03.5" → 3723.5).
double trimSeconds(std::string_view timeText);

// The warning under one field: not-a-time wins over the order warning, which a blank field
// also shows when `inverted` is set.
std::optional<std::string> batchTrimWarning(std::string_view text, bool inverted);

// Both sides are times and the end is not after the start.
bool isBatchTrimInverted(std::string_view start, std::string_view end);

// The usable sides as a trim; none when inverted or neither side is a time.
std::optional<engine::Trim> batchTrim(std::string_view start, std::string_view end);

// "start–end" with "start" or "end" for a missing side; none when both are missing.
std::optional<std::string> trimRangeLabel(const engine::Trim& trim);

// The label of batchTrim: none when there is no batch trim.
std::optional<std::string> batchTrimLabel(std::string_view start, std::string_view end);

// The batch trim cannot be used as typed: inverted, or a non-blank side that is not a time.
bool hasBatchTrimProblem(std::string_view start, std::string_view end);

// The trim editor's check of one range against the source's length: a side that is not a
// time, a start not before the end, a start at or after the end of the video, or an end beyond
// it; none when the range can be used. A duration that is absent, not finite or not above 0
// is not checked against.
std::optional<std::string> validateTrimRange(std::string_view start, std::string_view end,
                                             std::optional<double> durationSeconds);

} // namespace kestrova::app
