// Reads ffmpeg's showinfo lines (one configuration line, then one line per frame) from a
// run's standard error. One parser per ffmpeg run; not thread-safe, the owning pass locks it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

class ShowinfoParser {
public:
    // Never renumber; compared by case alone, and the case names reach the user.
    enum class Failure { malformed, outOfOrder, oversized, reconfigured };

    struct Frame {
        std::int64_t n = 0;
        std::int64_t pts = 0;   // time-base units; may be negative
        double time = 0;        // seconds
        double duration = 0;    // seconds; 0 when the line carries no duration
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const Frame&) const = default;
    };

    static constexpr std::size_t maximumLineBytes = 4096;

    // `maximumLongEdge`: the largest width or height a frame line may report; none = no bound.
    explicit ShowinfoParser(std::optional<std::int64_t> maximumLongEdge = std::nullopt)
        : m_maximumLongEdge(maximumLongEdge)
    {
    }

    // One line without its line break. A frame for an accepted frame line; nothing for every
    // other line (the configuration line included); a failure leaves the parser unchanged.
    [[nodiscard]] std::expected<std::optional<Frame>, Failure> parseLine(std::string_view line);

    bool isConfigured() const { return m_tag.has_value(); }
    const std::optional<std::string>& tag() const { return m_tag; }
    // "1001/30000"; set together with the tag.
    const std::optional<std::string>& timeBase() const { return m_timeBase; }
    std::int64_t numerator() const { return m_numerator; }
    std::int64_t denominator() const { return m_denominator; }
    std::int64_t expectedN() const { return m_expectedN; }
    std::optional<std::int64_t> lastPts() const { return m_lastPts; }

private:
    bool tryConfiguration(std::string_view line, bool& matched);

    std::optional<std::int64_t> m_maximumLongEdge;
    std::optional<std::string> m_tag;
    std::optional<std::string> m_timeBase;
    std::int64_t m_numerator = 0;
    std::int64_t m_denominator = 1;
    std::int64_t m_expectedN = 0;
    std::optional<std::int64_t> m_lastPts;
};

// "malformed", "outOfOrder", "oversized", "reconfigured".
std::string_view caseName(ShowinfoParser::Failure failure);

// The user's sentence for a frame log that could not be read: a size change has its own text,
// every other failure is named inside "ffmpeg's frame log could not be read (…)".
std::string frameLogFailureMessage(ShowinfoParser::Failure failure);

} // namespace kestrova::engine
