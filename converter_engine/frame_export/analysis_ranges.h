// The analysis pass cut into time ranges that run side by side. The cuts lie on keyframes from one
// packet listing; each range's ffmpeg decodes from its own keyframe with the whole pass's
// timestamps, and its pairs reach the one change selector strictly in frame order, so the
// selection is the whole pass's. Each range runs a few frames past its end; those must equal the
// next range's first frames, or the ranges are given up and the caller runs the whole pass.
// Internal to the frame export.
#pragma once

#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/frame_export/analysis_stream.h"
#include "converter_engine/frame_export/frame_passes.h"
#include "converter_engine/job_failure.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// The first video stream's packets as the container stores them.
struct PacketListing {
    std::string timeBase;               // "1/15360"
    std::int64_t startMicroseconds = 0; // the container's start time
    std::vector<std::int64_t> pts;      // every packet's, in file order
    std::vector<std::int64_t> bytes;    // beside pts: each packet's size (0 when not listed)
    std::vector<std::int64_t> keyPts;   // the keyframe packets'
};

// ffprobe's CSV listing ("packet,<pts>[,<size>],<flags>", "stream,<time base>", "format,<start>"), or
// nothing when a packet has no timestamp or a line cannot be read.
std::optional<PacketListing> parsePacketListing(std::string_view csv);

// Runs ffprobe for that listing, of the whole file or of about [from, to) seconds; nothing on any
// failure (the whole pass is run instead).
std::optional<PacketListing> listVideoPackets(const std::filesystem::path& ffprobe, const std::filesystem::path& input,
                                              const base::CancelToken& cancel,
                                              std::optional<std::pair<double, double>> span = std::nullopt);

inline constexpr std::size_t kAnalysisRangesInFlightMaximum = 4;
// Frames a range decodes past its end, compared with the next range's first frames.
inline constexpr std::size_t kAnalysisRangeOverlapFrames = 4;
// A range below this many frames does not pay for its ffmpeg start-up.
inline constexpr std::int64_t kAnalysisRangeMinimumFrames = 150;
// The grids that ranges ahead of the selector may hold, all together.
inline constexpr std::int64_t kAnalysisRangeBufferBytes = 134'217'728;
// Measured on 1080p H.264: a frame decodes in about the time of 100 KB of its bitstream.
inline constexpr std::int64_t kPixelsPerCostByte = 20;

struct AnalysisRangeRequest {
    std::filesystem::path input;
    PacketListing listing;
    std::string startText;      // the whole pass's seek ("12.500000"); empty for none
    double windowSeconds = 0;   // the whole pass's trim end
    std::size_t inFlight = 1;   // ranges that may run at once
    std::int64_t gridBytes = 0; // one analysis grid
    // A frame's decoding beside its packet's bytes, in bytes (its pixels / kPixelsPerCostByte).
    std::int64_t frameCost = 1;
    int longestEdge = 0;
    std::optional<std::string> sourceVideoCodec;
    bool force = false; // cut wherever a keyframe allows, however short the ranges (tests)
};

struct AnalysisRangePlan {
    std::vector<FFmpegCommandBuilder::FrameAnalysisRange> ranges; // in time order
    std::size_t inFlight = 1;
    std::int64_t bufferBytesPerRange = 0;
};

// Ranges running side by side on this machine.
std::size_t analysisRangesInFlight();

// The ranges, or nothing when cutting does not pay or cannot be done exactly (fewer than two
// ranges, a time base or start that cannot be read).
std::optional<AnalysisRangePlan> planAnalysisRanges(const AnalysisRangeRequest& request);

// Runs the ranges, up to the plan's number at once, each on a thread this call joins, and feeds
// their pairs to `selector` (a stream without a pass of its own) in frame order. True when every
// frame went to the selector; false when a range failed or did not join its neighbour (its
// siblings are stopped; the caller runs the whole pass instead). A cancellation is the error.
[[nodiscard]] std::expected<bool, JobFailure> runAnalysisRanges(const PassContext& context, const AnalysisRangePlan& plan,
                                                  const AnalysisStream::Configuration& rangeConfiguration,
                                                  AnalysisStream& selector);

} // namespace kestrova::engine
