// A transcript rendered as the file the user gets: plain text, SubRip or WebVTT.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcript.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

// A usable segment in whole milliseconds, as the renderings work on it.
struct TimedSegment {
    std::size_t index = 0; // position in the input list
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text; // trimmed
    std::optional<std::int64_t> speaker;
    std::optional<std::int64_t> part;

    bool operator==(const TimedSegment&) const = default;
};

// Text with labels off is returned as given; otherwise the segments decide, and times, speakers
// or parts that cannot make a valid file fail with invalidTiming. The check runs before anything
// else, before each segment is normalized, each neighbouring pair compared and each cue or line
// produced; what it throws passes through. Pure; any thread.
[[nodiscard]] std::expected<std::string, TranscriptFormattingError> render(TranscriptFormat format, std::string_view text,
                                                             const std::vector<TranscriptSegment>& segments,
                                                             bool speakerLabels, const CancellationCheck& check);

// The same rendering of a kept export, without a check.
[[nodiscard]] std::expected<std::string, TranscriptFormattingError> render(const TranscriptExport& transcript, TranscriptFormat format);

// Seconds to whole milliseconds, halves away from zero; none for a time that is negative, not
// finite, or whose milliseconds reach 2^63. Negative zero passes.
std::optional<std::int64_t> millisecondsOf(double seconds);

// Non-blank segments in milliseconds, sorted by start (input order among equal starts).
[[nodiscard]] std::expected<std::vector<TimedSegment>, TranscriptFormattingError>
normalizeSegments(const std::vector<TranscriptSegment>& segments, const CancellationCheck& check = {});

// No cue starts before its predecessor ends; touching cues pass.
bool segmentsAreSequential(const std::vector<TimedSegment>& segments, const CancellationCheck& check = {});

// A cue's text for SRT or WebVTT: one trimmed line per non-blank line, "<" and ">" escaped, and
// for WebVTT "&" as well.
std::string escapeVTTText(std::string_view text, TranscriptFormat format);

// "Speaker N: " (N counted from 1) or "Part P, Speaker N: " before the text; nothing without a
// speaker.
std::string speakerPrefix(std::string_view text, std::optional<std::int64_t> speaker, std::optional<std::int64_t> part);

// HH:MM:SS plus the separator and three digits of milliseconds; hours do not wrap.
std::string formatTranscriptTimestamp(std::int64_t milliseconds, char separator);

} // namespace kestrova::transcription
