/*
 * Builds and validates clip selections, each made of an id, a trim of optional start and end time
 * texts, and a name. Every builder here ends in make, so all clips obey the same time and name
 * rules. Times stay as text once parseTime accepts them and become seconds only for comparisons,
 * while split and keptRanges work in integer microseconds and turn their boundaries back into text
 * with microsecondText.
 */
#include "converter_engine/clip_selection.h"

#include "converter_engine/engine_texts.h"
#include "kestrova_base/text/message_table.h"
#include "converter_engine/timecode.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace kestrova::engine {

namespace {

using Invalid = ClipSelection::Invalid;

// 2^63 as a double: a microsecond count below it fits in std::int64_t, so flooring or rounding it
// cannot overflow.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kMicrosecondsPerSecond = 1'000'000.0;
constexpr double kBoundaryTolerance = 0.000001;

constexpr base::MessageText<Invalid> kInvalidTexts[] = {
    {Invalid::time, "Use a finite time in SS, MM:SS or HH:MM:SS format."},
    {Invalid::range, "Clip end must be after start."},
    {Invalid::name, "Clip names must be at most 80 characters without control characters."},
    {Invalid::join, "Joining needs valid ranges within a known video length and must leave some video to export, "
                    "with at most 500 kept ranges."},
    {Invalid::chapters, "No usable chapter list. Chapters need finite, ordered, non-overlapping bounds within the "
                        "source and at most 500 entries."},
    {Invalid::duration, "Splitting needs a known, finite video length of at least one microsecond."},
    {Invalid::interval, "Split length must be finite and at least 0.000001 seconds."},
    {Invalid::syntax, "Use START,END or START,END,NAME for each --segment."},
    {Invalid::count, "Choose between 1 and 500 clips."},
};

// A time text that already passed parseTime.
double secondsOf(const std::string& normalised)
{
    // value_or(0) is not reached for text parseTime accepted, because that text already parsed to
    // a finite number.
    return parseTimecodeSeconds(normalised).value_or(0);
}

[[nodiscard]] std::expected<std::string, Invalid> validatedName(std::string_view raw)
{
    // Horizontal whitespace is trimmed first, and text that is not valid UTF-8 fails as name. An
    // empty name passes.
    auto codePoints = base::unicode::decode(base::unicode::trimHorizontalWhitespace(raw));
    if (!codePoints)
        return std::unexpected(Invalid::name);
    if (std::any_of(codePoints->begin(), codePoints->end(), base::unicode::isControl))
        return std::unexpected(Invalid::name);
    // Length is counted in user-perceived characters, so a letter with combining marks counts
    // once.
    if (base::unicode::graphemeCount(*codePoints) > ClipSelection::maximumNameLength)
        return std::unexpected(Invalid::name);
    return base::unicode::encode(*codePoints);
}

// A chapter title made fit for a clip name, or the default name.
std::string chapterName(const std::optional<std::string>& title, std::size_t position)
{
    // Unlike validatedName, this repairs instead of refusing: bad bytes decode lossily, control
    // characters become spaces, and the result is trimmed of spaces and newlines.
    auto codePoints = base::unicode::decodeLossy(title.value_or(""));
    for (auto& c : codePoints) {
        if (base::unicode::isControl(c))
            c = U' ';
    }
    auto blank = [](char32_t c) { return base::unicode::isHorizontalWhitespace(c) || base::unicode::isNewline(c); };
    auto first = std::find_if_not(codePoints.begin(), codePoints.end(), blank);
    auto last = std::find_if_not(codePoints.rbegin(), codePoints.rend(), blank).base();
    // position is zero-based, so a blank first chapter is numbered 1.
    if (first >= last)
        return unnamedChapterText(static_cast<std::int64_t>(position) + 1);
    std::vector<char32_t> trimmed(first, last);
    // An overlong title is cut to maximumNameLength characters rather than rejected.
    return base::unicode::encode(base::unicode::firstGraphemes(trimmed, ClipSelection::maximumNameLength));
}

bool validDurationMicroseconds(std::optional<double> duration)
{
    return duration && std::isfinite(*duration) && *duration >= 0.000001
        && *duration * kMicrosecondsPerSecond < kTwoTo63;
}

std::int64_t floorMicroseconds(double seconds)
{
    return static_cast<std::int64_t>(std::floor(seconds * kMicrosecondsPerSecond));
}

std::int64_t roundedMicroseconds(double seconds)
{
    return static_cast<std::int64_t>(std::round(seconds * kMicrosecondsPerSecond));
}

std::string freshId()
{
    return base::makeUuidV4();
}

} // namespace

std::string_view message(Invalid invalid)
{
    return base::messageIn(kInvalidTexts, invalid);
}

std::optional<Invalid> invalidFromMessage(std::string_view text)
{
    return base::valueOfMessage(kInvalidTexts, text);
}

std::expected<std::optional<std::string>, Invalid> ClipSelection::parseTime(std::string_view text)
{
    std::string_view trimmed = base::unicode::trimHorizontalWhitespace(text);
    // Empty or blank text is not an error but an open bound.
    if (trimmed.empty())
        return std::optional<std::string>();
    if (!matchesTimeGrammar(trimmed))
        return std::unexpected(Invalid::time);
    auto seconds = parseTimecodeSeconds(trimmed);
    if (!seconds || !std::isfinite(*seconds))
        return std::unexpected(Invalid::time);
    // The trimmed text is kept as typed, not rewritten into one format.
    return std::optional<std::string>(std::string(trimmed));
}

std::expected<ClipSelection, Invalid> ClipSelection::make(std::string id, std::string_view start,
                                                          std::string_view end, std::string_view name)
{
    auto startText = parseTime(start);
    if (!startText)
        return std::unexpected(startText.error());
    auto endText = parseTime(end);
    if (!endText)
        return std::unexpected(endText.error());
    // Only a given end is checked, and with no start it must exceed 0. For example, start "10"
    // with end "5", or end "0" alone, fails as range.
    if (*endText) {
        double endSeconds = secondsOf(**endText);
        double lowest = *startText ? secondsOf(**startText) : 0;
        if (!(endSeconds > lowest))
            return std::unexpected(Invalid::range);
    }
    // The name is checked after the times, so a clip bad in both reports the time error.
    auto validName = validatedName(name);
    if (!validName)
        return std::unexpected(validName.error());
    return ClipSelection{std::move(id), Trim{std::move(*startText), std::move(*endText)}, std::move(*validName)};
}

std::expected<ClipSelection, Invalid> ClipSelection::parseSegment(std::string_view text)
{
    // Only the first two commas split, so a name may contain commas: "1:00,2:00,Intro, part 1"
    // gives the name "Intro, part 1". "1:00,2:00" gives an empty name, and "5" fails as syntax.
    auto firstComma = text.find(',');
    if (firstComma == std::string_view::npos)
        return std::unexpected(Invalid::syntax);
    std::string_view start = text.substr(0, firstComma);
    std::string_view rest = text.substr(firstComma + 1);
    auto secondComma = rest.find(',');
    std::string_view end = rest.substr(0, secondComma);
    std::string_view name = secondComma == std::string_view::npos ? std::string_view() : rest.substr(secondComma + 1);
    return make(freshId(), start, end, name);
}

std::expected<std::vector<ClipSelection>, Invalid> ClipSelection::split(std::optional<double> duration,
                                                                        std::optional<double> secondsPerClip,
                                                                        std::optional<std::int64_t> clipCount)
{
    if (!validDurationMicroseconds(duration))
        return std::unexpected(Invalid::duration);
    const std::int64_t total = floorMicroseconds(*duration);

    std::int64_t n = 0;
    std::int64_t length = 0;
    if (!secondsPerClip) {
        // A count above total would give clips shorter than one microsecond.
        if (!clipCount || *clipCount < 1 || *clipCount > maximumCount || *clipCount > total)
            return std::unexpected(Invalid::count);
        n = *clipCount;
    } else {
        // Giving both a length and a count is refused as interval.
        if (clipCount || !std::isfinite(*secondsPerClip) || *secondsPerClip < 0.000001
            || *secondsPerClip * kMicrosecondsPerSecond >= kTwoTo63)
            return std::unexpected(Invalid::interval);
        length = roundedMicroseconds(*secondsPerClip);
        // This is the ceiling of total / length. For 10,000,000 µs and a 3,000,000 µs length, n =
        // 9,999,999 / 3,000,000 + 1 = 4, giving clips that end at 3, 6, 9 and 10 seconds.
        n = (total - 1) / length + 1;
        if (n > maximumCount)
            return std::unexpected(Invalid::count);
    }

    auto boundary = [&](std::int64_t k) -> std::int64_t {
        if (secondsPerClip)
            return k < n ? k * length : total;
        const std::int64_t q = total / n;
        const std::int64_t r = total % n;
        // Splits evenly without computing total * k, spreading the remainder r over the parts. For
        // total 10 and n 3, q is 3, r is 1, and the boundaries are 0, 3, 6 and 10.
        return q * k + (r * k) / n;
    };

    std::vector<ClipSelection> clips;
    clips.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // Boundaries go through text and make, so generated clips are validated the same way typed
        // ones are.
        auto clip = make(freshId(), microsecondText(boundary(i)), microsecondText(boundary(i + 1)),
                         splitPartText(i + 1));
        if (!clip)
            return std::unexpected(clip.error());
        clips.push_back(std::move(*clip));
    }
    return clips;
}

std::expected<std::vector<ClipSelection>, Invalid> ClipSelection::fromChapters(
    const std::vector<MediaChapter>& chapters, std::optional<double> duration)
{
    if (chapters.empty() || chapters.size() > static_cast<std::size_t>(maximumCount))
        return std::unexpected(Invalid::chapters);
    std::vector<ClipSelection> clips;
    double previousEnd = 0;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const MediaChapter& chapter = chapters[i];
        if (!chapter.start || !chapter.end)
            return std::unexpected(Invalid::chapters);
        auto start = MediaProbe::readNumberText(*chapter.start);
        auto end = MediaProbe::readNumberText(*chapter.end);
        // Chapters may touch but may not overlap or go backwards. The end must fit the duration
        // only when a duration is given, and a non-finite given duration refuses every chapter.
        bool usable = start && end && std::isfinite(*start) && std::isfinite(*end) && previousEnd <= *start
            && *start < *end && (!duration || (std::isfinite(*duration) && *end <= *duration));
        if (!usable)
            return std::unexpected(Invalid::chapters);
        previousEnd = *end;
        // make gets the chapter's original texts, so they must also pass parseTime; otherwise
        // make's error is returned.
        auto clip = make(freshId(), *chapter.start, *chapter.end, chapterName(chapter.title, i));
        if (!clip)
            return std::unexpected(clip.error());
        clips.push_back(std::move(*clip));
    }
    return clips;
}

std::expected<std::pair<std::int64_t, std::int64_t>, Invalid> ClipSelection::microsecondRange(const Trim& range,
                                                                                              double duration)
{
    // make is used only to check the times; the empty id and name are discarded.
    auto clip = make({}, range.start.value_or(""), range.end.value_or(""), "");
    if (!clip)
        return std::unexpected(clip.error());
    double start = clip->trim.start ? secondsOf(*clip->trim.start) : 0;
    double end = clip->trim.end ? secondsOf(*clip->trim.end) : duration;
    // NOTE: an end typed as MM:SS adds up a hair away from the same time read as seconds, so
    // the duration is allowed a microsecond; the end is then held to the duration below.
    if (!(start < end) || !(end <= duration + kBoundaryTolerance))
        return std::unexpected(Invalid::join);
    std::int64_t startMicroseconds = roundedMicroseconds(start);
    // The end is rounded, then clamped to the floored duration. For example, a duration of
    // 9.9999996 s admits end "10" through the tolerance, and 10,000,000 µs is clamped to
    // 9,999,999.
    std::int64_t endMicroseconds = std::min(roundedMicroseconds(end), floorMicroseconds(duration));
    if (!(endMicroseconds > startMicroseconds))
        return std::unexpected(Invalid::join);
    return std::pair{startMicroseconds, endMicroseconds};
}

std::expected<std::vector<Trim>, Invalid> ClipSelection::keptRanges(const std::vector<Trim>& ranges,
                                                                    std::optional<double> duration, bool removing)
{
    if (!validDurationMicroseconds(duration) || ranges.empty()
        || ranges.size() > static_cast<std::size_t>(maximumCount))
        return std::unexpected(Invalid::join);
    const std::int64_t total = floorMicroseconds(*duration);

    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const auto& range : ranges) {
        auto span = microsecondRange(range, *duration);
        if (!span)
            return std::unexpected(span.error());
        spans.push_back(*span);
    }
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& span : spans) {
        // Overlapping or touching spans join: [0,5] and [5,8] become [0,8].
        if (!merged.empty() && merged.back().second >= span.first)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }

    // When removing, the gaps between merged spans within 0..total are kept instead: removing [2
    // s, 4 s] from 10 s keeps [0, 2] and [4, 10].
    if (removing) {
        std::vector<std::pair<std::int64_t, std::int64_t>> rest;
        std::int64_t cursor = 0;
        for (const auto& span : merged) {
            if (cursor < span.first)
                rest.emplace_back(cursor, span.first);
            cursor = span.second;
        }
        if (cursor < total)
            rest.emplace_back(cursor, total);
        merged = std::move(rest);
    }

    // Removing the whole length leaves nothing and fails as join.
    if (merged.empty() || merged.size() > static_cast<std::size_t>(maximumCount))
        return std::unexpected(Invalid::join);
    std::vector<Trim> result;
    result.reserve(merged.size());
    for (const auto& [start, end] : merged)
        result.push_back(Trim{microsecondText(start), microsecondText(end)});
    return result;
}

std::string ClipSelection::clipFileSuffix(std::int64_t index) const
{
    // Judged by user-perceived character: "e" with a combining accent is not the letter e, so
    // composed and decomposed spellings of a name give one slug.
    std::string slug;
    bool pendingDash = false;
    const auto codePoints = base::unicode::lowercased(base::unicode::decodeLossy(name));
    std::size_t clusterStart = 0;
    for (std::size_t clusterEnd : base::unicode::graphemeEnds(codePoints)) {
        const char32_t c = codePoints[clusterStart];
        // A cluster is kept only when it is one code point in a-z or 0-9; any other cluster only
        // marks a dash. For example, "Intro — Part 2" gives "intro-part-2".
        const bool kept = clusterEnd - clusterStart == 1 && ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'));
        clusterStart = clusterEnd;
        if (!kept) {
            pendingDash = true;
            continue;
        }
        // A run of dropped clusters yields a single dash.
        if (pendingDash && !slug.empty())
            slug += '-';
        pendingDash = false;
        slug += static_cast<char>(c);
    }
    // A leading run is dropped above and a trailing one never written: the slug is trimmed of "-".

    std::string number = base::formatInt(index + 1);
    // The clip number is index + 1 padded to three digits, so index 0 gives "-clip-001". A
    // negative number keeps its sign and is padded to two digits.
    bool negative = !number.empty() && number.front() == '-';
    std::string digits = negative ? number.substr(1) : number;
    std::size_t width = negative ? 2 : 3;
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    std::string suffix = "-clip-" + std::string(negative ? "-" : "") + digits;
    // The slug holds only ASCII, so this cut counts bytes and characters alike.
    if (!slug.empty())
        suffix += "-" + slug.substr(0, maximumSuffixSlugLength);
    return suffix;
}

std::string ClipSelection::microsecondText(std::int64_t microseconds)
{
    // Writes six zero-padded fraction digits: 1,500,000 gives "1.500000" and 42 gives "0.000042".
    std::string fraction = base::formatInt(microseconds % 1'000'000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return base::formatInt(microseconds / 1'000'000) + "." + fraction;
}

Preset clipPreset(const ClipSelection& clip, const Preset& preset, std::int64_t index)
{
    ConversionOptions options = preset.options();
    // Everything else in the preset is kept; only the trim is replaced, and the clip suffix is
    // appended to the preset's own suffix.
    options.trim = clip.trim;
    return Preset(preset.id(), preset.displayName(), std::move(options),
                  preset.filenameSuffix() + clip.clipFileSuffix(index), preset.fileExtension());
}

} // namespace kestrova::engine
