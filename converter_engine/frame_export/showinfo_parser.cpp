/*
 * Reads ffmpeg showinfo lines with a hand scanner that matches the patterns the comments give as
 * regular expressions. parseLine first looks for the configuration line, which fixes the filter
 * tag and time base once. A later line counts as a frame line only when it starts with that tag
 * and " n:". An accepted frame must continue the numbering from expectedN with a strictly rising
 * pts, and its pts and duration become seconds through the time base. Failure cases are turned
 * into user text at the end.
 */
#include "converter_engine/frame_export/showinfo_parser.h"

#include "converter_engine/frame_export/frame_export_texts.h"
#include "kestrova_base/text/number_text.h"

#include <limits>

namespace kestrova::engine {

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isLowerHexDigit(char c)
{
    return base::isAsciiDigit(c) || (c >= 'a' && c <= 'f');
}

// A hand scanner over one line; every step either consumes what it expects or reports false.
class Cursor {
public:
    explicit Cursor(std::string_view text)
        : m_text(text)
    {
    }

    std::size_t position() const { return m_position; }
    bool atEnd() const { return m_position == m_text.size(); }
    std::string_view rest() const { return m_text.substr(m_position); }

    // Consumes only on a full prefix match. Steps that succeed earlier in a chain stay consumed,
    // though.
    bool literal(std::string_view expected)
    {
        if (!rest().starts_with(expected))
            return false;
        m_position += expected.size();
        return true;
    }

    // " *": any number of spaces.
    void spaces()
    {
        while (!atEnd() && m_text[m_position] == ' ')
            ++m_position;
    }

    // " +": at least one space.
    bool someSpaces()
    {
        if (atEnd() || m_text[m_position] != ' ')
            return false;
        spaces();
        return true;
    }

    // "[0-9]+", or "-?[0-9]+" when `signedNumber`.
    std::optional<std::string_view> digits(bool signedNumber = false)
    {
        // A lone "-" with no digits after it restores the start, so the sign is not consumed.
        const std::size_t start = m_position;
        if (signedNumber && !atEnd() && m_text[m_position] == '-')
            ++m_position;
        const std::size_t first = m_position;
        while (!atEnd() && base::isAsciiDigit(m_text[m_position]))
            ++m_position;
        if (m_position == first) {
            m_position = start;
            return std::nullopt;
        }
        return m_text.substr(start, m_position - start);
    }

    std::optional<std::string_view> lowerHex()
    {
        const std::size_t start = m_position;
        while (!atEnd() && isLowerHexDigit(m_text[m_position]))
            ++m_position;
        if (m_position == start)
            return std::nullopt;
        return m_text.substr(start, m_position - start);
    }

    // "\S+".
    bool nonBlanks()
    {
        const std::size_t start = m_position;
        while (!atEnd() && !isAsciiSpace(m_text[m_position]))
            ++m_position;
        return m_position > start;
    }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

struct ConfigurationMatch {
    std::string_view tag;
    std::string_view numerator;
    std::string_view denominator;
};

// Full match of "(\[Parsed_showinfo_[0-9]+ @ 0x[0-9a-f]+\]) config in time_base: ([0-9]+)/([0-9]+), frame_rate: .*".
std::optional<ConfigurationMatch> matchConfiguration(std::string_view line)
{
    Cursor cursor(line);
    if (!cursor.literal("[Parsed_showinfo_") || !cursor.digits() || !cursor.literal(" @ 0x") || !cursor.lowerHex() ||
        !cursor.literal("]"))
        return std::nullopt;
    ConfigurationMatch match;
    match.tag = line.substr(0, cursor.position());
    if (!cursor.literal(" config in time_base: "))
        return std::nullopt;
    auto numerator = cursor.digits();
    if (!numerator || !cursor.literal("/"))
        return std::nullopt;
    auto denominator = cursor.digits();
    if (!denominator || !cursor.literal(", frame_rate: "))
        return std::nullopt;
    // The frame rate text is free, but it must stay on one line, as ".*" never crosses a newline.
    if (cursor.rest().find('\n') != std::string_view::npos)
        return std::nullopt;
    match.numerator = *numerator;
    match.denominator = *denominator;
    return match;
}

struct FrameMatch {
    std::string_view n;
    std::string_view pts;
    std::optional<std::string_view> duration; // absent in ffmpeg 5.1's form
    std::string_view width;
    std::string_view height;
};

// The first " s:WIDTHxHEIGHT" at or after `from` that ends the text or is followed by a blank:
// what the lazy run ".*? s:([0-9]+)x([0-9]+)(?: .*)?" settles on.
bool matchSize(std::string_view text, std::size_t from, FrameMatch& match)
{
    if (text.find('\n', from) != std::string_view::npos)
        return false;
    // Each " s:" is tried in turn. In " s:12 s:640x360 i:P" the first lacks the "x", and the
    // second gives 640 and 360.
    for (std::size_t at = text.find(" s:", from); at != std::string_view::npos; at = text.find(" s:", at + 1)) {
        Cursor cursor(text.substr(at + 3));
        auto width = cursor.digits();
        if (!width || !cursor.literal("x"))
            continue;
        auto height = cursor.digits();
        // The size must end the text or meet a space, so "s:640x360i" is passed over.
        if (!height || !(cursor.atEnd() || cursor.rest().front() == ' '))
            continue;
        match.width = *width;
        match.height = *height;
        return true;
    }
    return false;
}

bool hasDurationField(std::string_view text)
{
    return text.find(" duration:") != std::string_view::npos ||
           text.find(" duration_time:") != std::string_view::npos;
}

// The rest of a frame line after its tag. Newer ffmpeg writes
// " n: N pts: P pts_time:T duration: D duration_time:DT … s:WxH …"; ffmpeg 5.1 writes the same
// without the two duration fields. A line with just one of them matches neither.
std::optional<FrameMatch> matchFrame(std::string_view text)
{
    Cursor cursor(text);
    FrameMatch match;
    if (!cursor.literal(" n:"))
        return std::nullopt;
    cursor.spaces();
    auto n = cursor.digits();
    if (!n || !cursor.someSpaces() || !cursor.literal("pts:"))
        return std::nullopt;
    cursor.spaces();
    auto pts = cursor.digits(true);
    if (!pts || !cursor.someSpaces() || !cursor.literal("pts_time:") || !cursor.nonBlanks())
        return std::nullopt;
    match.n = *n;
    match.pts = *pts;

    // The duration pair is tried on a copy. For the 5.1 form this keeps the spaces that someSpaces
    // consumed, so the single space required below is still there.
    Cursor afterTime = cursor;
    if (afterTime.someSpaces() && afterTime.literal("duration:")) {
        afterTime.spaces();
        auto duration = afterTime.digits(true);
        if (!duration || !afterTime.someSpaces() || !afterTime.literal("duration_time:") || !afterTime.nonBlanks())
            return std::nullopt;
        match.duration = *duration;
        cursor = afterTime;
    } else if (hasDurationField(cursor.rest())) {
        return std::nullopt;
    }
    if (!cursor.literal(" "))
        return std::nullopt;
    if (!matchSize(text, cursor.position(), match))
        return std::nullopt;
    return match;
}

} // namespace

bool ShowinfoParser::tryConfiguration(std::string_view line, bool& matched)
{
    auto configuration = matchConfiguration(line);
    // `matched` reports a configuration line even when its numbers are then rejected.
    matched = configuration.has_value();
    if (!configuration)
        return true;
    // A second configuration line after the first is refused, and the caller reports it as
    // reconfigured.
    if (isConfigured())
        return false;
    auto numerator = base::parseIntWhole(configuration->numerator);
    auto denominator = base::parseIntWhole(configuration->denominator);
    // A zero or unparsable part leaves the parser unconfigured. The line is still consumed, and
    // frame lines are ignored until a usable configuration arrives.
    if (numerator && denominator && *numerator > 0 && *denominator > 0) {
        m_tag = std::string(configuration->tag);
        m_timeBase = base::formatInt(*numerator) + "/" + base::formatInt(*denominator);
        m_numerator = *numerator;
        m_denominator = *denominator;
    }
    return true;
}

std::expected<std::optional<ShowinfoParser::Frame>, ShowinfoParser::Failure> ShowinfoParser::parseLine(
    std::string_view line)
{
    bool wasConfiguration = false;
    if (!tryConfiguration(line, wasConfiguration))
        return std::unexpected(Failure::reconfigured);
    if (wasConfiguration || !isConfigured())
        return std::nullopt;
    // Lines from other sources or other showinfo instances give nothing instead of failing.
    if (!line.starts_with(*m_tag) || !line.substr(m_tag->size()).starts_with(" n:"))
        return std::nullopt;
    // The length check follows the tag check, so only over-long frame lines fail; other long lines
    // are ignored.
    if (line.size() > maximumLineBytes)
        return std::unexpected(Failure::oversized);

    auto match = matchFrame(line.substr(m_tag->size()));
    if (!match)
        return std::unexpected(Failure::malformed);
    auto n = base::parseIntWhole(match->n);
    auto pts = base::parseIntWhole(match->pts);
    // The 5.1 form has no duration and counts as 0 units.
    auto units = match->duration ? base::parseIntWhole(*match->duration) : std::optional<std::int64_t>(0);
    auto width = base::parseIntWhole(match->width);
    auto height = base::parseIntWhole(match->height);
    if (!n || !pts || !units || !width || !height)
        return std::unexpected(Failure::malformed);
    if (*width < 1 || *height < 1)
        return std::unexpected(Failure::malformed);
    // The bound applies to each side separately.
    if (m_maximumLongEdge && (*width > *m_maximumLongEdge || *height > *m_maximumLongEdge))
        return std::unexpected(Failure::oversized);
    std::int64_t area = 0;
    // An area that overflows 64 bits fails even when no long-edge bound is set.
    if (__builtin_mul_overflow(*width, *height, &area))
        return std::unexpected(Failure::oversized);
    // Numbers must run 0, 1, 2 … without gaps, and each pts must exceed the last. For example,
    // after n 4 at pts 1024, the next frame must be n 5 with a pts above 1024.
    if (*n != m_expectedN || (m_lastPts && *pts <= *m_lastPts))
        return std::unexpected(Failure::outOfOrder);

    // State changes only here, after every check, which is why a failure leaves the parser as it
    // was.
    m_expectedN = *n + 1;
    m_lastPts = *pts;
    const double numerator = double(m_numerator);
    const double denominator = double(m_denominator);
    Frame frame;
    frame.n = *n;
    frame.pts = *pts;
    // For example, pts 30720 at 1/15360 gives 2.0 s.
    frame.time = double(*pts) * numerator / denominator;
    // A negative duration counts as 0. A duration of 512 at 1/15360 gives about 0.0333 s.
    frame.duration = double(std::max<std::int64_t>(*units, 0)) * numerator / denominator;
    frame.width = *width;
    frame.height = *height;
    return frame;
}

std::string_view caseName(ShowinfoParser::Failure failure)
{
    switch (failure) {
    case ShowinfoParser::Failure::malformed:
        return "malformed";
    case ShowinfoParser::Failure::outOfOrder:
        return "outOfOrder";
    case ShowinfoParser::Failure::oversized:
        return "oversized";
    case ShowinfoParser::Failure::reconfigured:
        return "reconfigured";
    }
    // Reached only for a value outside the four cases, which gives an empty name.
    return {};
}

std::string frameLogFailureMessage(ShowinfoParser::Failure failure)
{
    // The resize case gets its own sentence, while the others are named inside the frame-log text.
    if (failure == ShowinfoParser::Failure::reconfigured)
        return std::string(kFramesResizedText);
    return frameLogText(caseName(failure));
}

} // namespace kestrova::engine
