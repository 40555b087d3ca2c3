/*
 * Renders a transcript as plain text, SubRip or WebVTT. render first decides whether the given
 * text can be returned as it is. Otherwise normalizeSegments turns the segments into trimmed,
 * millisecond-timed TimedSegments sorted by start, and segmentsAreSequential rejects overlaps for
 * the cue formats. renderTextLines or renderCues then writes the output with speakerPrefix,
 * escapeVTTText and formatTranscriptTimestamp. Every rejection is invalidTiming, and the
 * cancellation check runs in each loop.
 */
#include "Kestrova/transcription_core/core/transcript_rendering.h"

#include "Kestrova/transcription_core/core/text_rules.h"

#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/unicode_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kestrova::transcription {

namespace {

// normalizeSegments rejects a speaker equal to this value.
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view kVttHeader = "WEBVTT\n\n";

// Padding applies only to non-negative values: 5 with three digits gives "005", while -5 stays
// "-5".
void appendDecimal(std::string& out, std::int64_t value, std::size_t minimumDigits = 1)
{
    const std::string digits = base::formatInt(value);
    if (value >= 0 && digits.size() < minimumDigits)
        out.append(minimumDigits - digits.size(), '0');
    out += digits;
}

// Speaker numbers print counted from 1; the largest stored one still prints (without overflow).
void appendSpeakerNumber(std::string& out, std::int64_t speaker)
{
    // Adding 1 to a negative value cannot overflow; -1 prints "0".
    if (speaker < 0) {
        appendDecimal(out, speaker + 1);
        return;
    }
    char buffer[24];
    // Widening to unsigned before adding 1 lets INT64_MAX print as 9223372036854775808; 24 bytes
    // hold those 19 digits.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(speaker) + 1);
    out.append(buffer, end);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        // The search resumes after each match, so inserted replacement text is never scanned
        // again.
        const std::size_t found = text.find(from, position);
        if (found == std::string::npos)
            break;
        result.append(text, position, found - position);
        result.append(to);
        position = found + from.size();
    }
    result.append(text, position);
    text = std::move(result);
}

std::string renderTextLines(const std::vector<TimedSegment>& timed, const CancellationCheck& check)
{
    std::string out;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        runCheck(check);
        // Lines are separated by a blank line, with no newline after the last.
        if (i > 0)
            out += "\n\n";
        // Every line passes through speakerPrefix, which adds nothing for a segment without a
        // speaker.
        out += speakerPrefix(timed[i].text, timed[i].speaker, timed[i].part);
    }
    return out;
}

std::string renderCues(TranscriptFormat format, const std::vector<TimedSegment>& timed, bool speakerLabels,
                       const CancellationCheck& check)
{
    // SRT puts a comma before the milliseconds, WebVTT a dot.
    const char separator = format == TranscriptFormat::srt ? ',' : '.';
    std::string out;
    if (format == TranscriptFormat::vtt)
        out += kVttHeader;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        runCheck(check);
        const TimedSegment& cue = timed[i];
        if (i > 0)
            out += "\n\n";
        // Cues are numbered from 1 in sorted order, not by TimedSegment::index.
        appendDecimal(out, static_cast<std::int64_t>(i + 1));
        out += '\n';
        out += formatTranscriptTimestamp(cue.startMs, separator);
        out += " --> ";
        out += formatTranscriptTimestamp(cue.endMs, separator);
        out += '\n';
        const std::string escaped = escapeVTTText(cue.text, format);
        // The label is added after escaping, so only the cue text itself is escaped.
        out += speakerLabels ? speakerPrefix(escaped, cue.speaker, cue.part) : escaped;
    }
    // The output ends with a single newline.
    out += '\n';
    return out;
}

} // namespace

std::optional<std::int64_t> millisecondsOf(double seconds)
{
    // NOTE: -0.0 >= 0 holds, so negative zero passes as the format allows.
    if (!std::isfinite(seconds) || !(seconds >= 0))
        return std::nullopt;
    // 2.4996 s gives 2499.6 and rounds to 2500 ms.
    const double milliseconds = std::round(seconds * 1000.0);
    // The cast below is defined only for values under 2^63, so anything from there up gives none.
    if (!(milliseconds < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<std::int64_t>(milliseconds);
}

std::expected<std::vector<TimedSegment>, TranscriptFormattingError>
normalizeSegments(const std::vector<TranscriptSegment>& segments, const CancellationCheck& check)
{
    std::vector<TimedSegment> timed;
    timed.reserve(segments.size());
    for (std::size_t index = 0; index < segments.size(); ++index) {
        runCheck(check);
        const TranscriptSegment& segment = segments[index];
        // Whitespace-only segments are dropped before any check, so their times, speakers and
        // parts are never validated.
        std::string_view text = base::trimWhitespaceAndNewlines(segment.text);
        if (text.empty())
            continue;
        // Speakers must lie in 0 to INT64_MAX - 1, and parts must be at least 1.
        if (segment.speaker && (*segment.speaker < 0 || *segment.speaker == kMaxInt64))
            return std::unexpected(TranscriptFormattingError::invalidTiming);
        if (segment.part && *segment.part < 1)
            return std::unexpected(TranscriptFormattingError::invalidTiming);
        const auto startMs = millisecondsOf(segment.start);
        const auto endMs = millisecondsOf(segment.end);
        // Zero-length cues fail: a start of 1.0004 s and an end of 1.0002 s both round to 1000 ms,
        // so start >= end.
        if (!startMs || !endMs || *startMs >= *endMs)
            return std::unexpected(TranscriptFormattingError::invalidTiming);
        // index keeps the position in the input list, counting the skipped blank segments too.
        timed.push_back({index, *startMs, *endMs, std::string(text), segment.speaker, segment.part});
    }
    // Sorting comes after all validation, so one bad segment fails the render wherever it sits;
    // stable_sort keeps input order among equal starts.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const TimedSegment& a, const TimedSegment& b) { return a.startMs < b.startMs; });
    return timed;
}

bool segmentsAreSequential(const std::vector<TimedSegment>& segments, const CancellationCheck& check)
{
    for (std::size_t i = 1; i < segments.size(); ++i) {
        runCheck(check);
        // Each cue is compared only with its sorted predecessor; 1000–2000 followed by 2000–3000
        // passes.
        if (segments[i].startMs < segments[i - 1].endMs)
            return false;
    }
    return true;
}

std::string escapeVTTText(std::string_view text, TranscriptFormat format)
{
    // NOTE: splitting at every line break already turns CR LF and lone CR into breaks; the
    // empty pieces they leave are dropped below.
    std::string out;
    for (std::string_view piece : splitAtNewlines(text)) {
        std::string_view trimmed = base::unicode::trimHorizontalWhitespace(piece);
        // Blank pieces are dropped, so "a\r\n\r\nb" becomes "a\nb".
        if (trimmed.empty())
            continue;
        if (!out.empty())
            out += '\n';
        out += trimmed;
    }
    // "&" is replaced before "<" and ">", so the ampersands of "&lt;" and "&gt;" are not escaped
    // again; SRT keeps "&" as it is.
    if (format == TranscriptFormat::vtt)
        replaceAll(out, "&", "&amp;");
    replaceAll(out, "<", "&lt;");
    replaceAll(out, ">", "&gt;");
    return out;
}

std::string speakerPrefix(std::string_view text, std::optional<std::int64_t> speaker, std::optional<std::int64_t> part)
{
    if (!speaker)
        return std::string(text);
    std::string out;
    // A part is shown only together with a speaker.
    if (part) {
        out += "Part ";
        appendDecimal(out, *part);
        out += ", Speaker ";
    } else {
        out += "Speaker ";
    }
    appendSpeakerNumber(out, *speaker);
    out += ": ";
    out += text;
    return out;
}

std::string formatTranscriptTimestamp(std::int64_t milliseconds, char separator)
{
    std::string out;
    // Hours are not taken modulo 24: 90,061,001 ms gives "25:01:01,001".
    appendDecimal(out, milliseconds / 3'600'000, 2);
    out += ':';
    appendDecimal(out, (milliseconds / 60'000) % 60, 2);
    out += ':';
    appendDecimal(out, (milliseconds / 1'000) % 60, 2);
    out += separator;
    appendDecimal(out, milliseconds % 1'000, 3);
    return out;
}

std::expected<std::string, TranscriptFormattingError> render(TranscriptFormat format, std::string_view text,
                                                             const std::vector<TranscriptSegment>& segments,
                                                             bool speakerLabels, const CancellationCheck& check)
{
    runCheck(check);
    // Returned untouched, without any segment being validated.
    if (format == TranscriptFormat::text && !speakerLabels)
        return std::string(text);
    // Blank text returns before the segments are checked: WebVTT gets the bare header, the other
    // formats an empty string.
    if (base::trimWhitespaceAndNewlines(text).empty())
        return format == TranscriptFormat::vtt ? std::string(kVttHeader) : std::string();
    auto timed = normalizeSegments(segments, check);
    if (!timed)
        return std::unexpected(timed.error());
    // Non-blank text with no non-blank segment cannot be timed, so it fails.
    if (timed->empty())
        return std::unexpected(TranscriptFormattingError::invalidTiming);
    // Plain text with labels skips the overlap check, since its lines carry no times.
    if (format == TranscriptFormat::text)
        return renderTextLines(*timed, check);
    if (!segmentsAreSequential(*timed, check))
        return std::unexpected(TranscriptFormattingError::invalidTiming);
    return renderCues(format, *timed, speakerLabels, check);
}

std::expected<std::string, TranscriptFormattingError> render(const TranscriptExport& transcript, TranscriptFormat format)
{
    // Replays the kept text, segments and label choice, so an SRT rendering repeats the trial
    // rendering that admitted the export.
    return render(format, transcript.text, transcript.segments, transcript.speakerLabels, {});
}

} // namespace kestrova::transcription
