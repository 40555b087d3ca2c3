// Snapshots from ffmpeg's "-progress pipe:1" output, fed in chunks of any size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

struct ProgressSnapshot {
    std::optional<double> outTimeSeconds;
    std::optional<std::int64_t> frame;
    std::optional<double> speed; // multiple of real time
    bool isEnd = false;          // closed by "progress=end"

    // outTimeSeconds / expectedDuration clamped to [0, 1]; nullopt without a usable
    // duration (absent, not finite, not above 0) or output time.
    std::optional<double> fraction(std::optional<double> expectedDuration) const;

    bool operator==(const ProgressSnapshot&) const = default;
};

// One per ffmpeg run; a plain value its owner mutates, so guard it when shared.
struct ProgressParser {
    static constexpr std::size_t kMaxLineBytes = 4096;

    std::string buffer;                   // the unfinished last line
    bool discardingOversizedLine = false; // skipping an over-long line up to its line feed
    ProgressSnapshot current;             // values persist from block to block

    // One snapshot per "progress" line in the chunk, in order; often none.
    std::vector<ProgressSnapshot> consume(std::string_view chunk);

private:
    void applyLine(std::string_view line, std::vector<ProgressSnapshot>& snapshots);
};

} // namespace kestrova::engine
