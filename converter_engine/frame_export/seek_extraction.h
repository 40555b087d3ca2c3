// The extraction of the chosen stills without a second decode of the whole window: each run of
// nearby stills is decoded from the keyframe before it, a few such inputs per ffmpeg. Used only
// where the analysis shows it decodes clearly less than the whole window, and only for
// containers whose seeks land on a keyframe without changing the stream's timestamps.
// Internal to the frame export.
#pragma once

#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/frame_export/frame_passes.h"
#include "converter_engine/frame_export/showinfo_parser.h"
#include "converter_engine/job_failure.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

struct SeekPlanRequest {
    std::vector<std::int64_t> stills;    // the chosen frames' pts, in selection order
    std::vector<std::int64_t> keyframes; // ascending; empty with keyframesDense
    bool keyframesDense = false;
    std::string timeBase;             // "1/15360", as the analysis logged it
    std::string startText;            // the analysis's seek ("12.500000"); empty for none
    double windowSeconds = 0;         // what the whole-window extraction decodes
    std::int64_t frameWidth = 0;      // the source's decoded size, for the memory bound
    std::int64_t frameHeight = 0;
    bool force = false;               // seek whatever the estimate says (tests)
    // How many passes may run side by side; they share the decoder memory bound.
    std::size_t parallelPasses = 1;
};

using SeekPass = std::vector<FFmpegCommandBuilder::FrameSeekInput>;

struct SeekPlan {
    std::vector<SeekPass> passes;
    std::string timeBase;
    double decodedSeconds = 0; // the estimate: video decoded, start-ups counted as video time
    std::size_t parallelPasses = 1;
};

inline constexpr std::size_t kSeekStillsPerPass = 32;
inline constexpr std::size_t kSeekInputsPerPass = 16;
// An input decodes a few frames from its keyframe: a second frame thread buys little time for
// that and costs its own context and pictures (about a fifth more CPU an input, measured).
inline constexpr int kSeekDecoderThreads = 1;
inline constexpr std::size_t kSeekParallelPassesMaximum = 4;
// What the open decoders of one pass may hold, estimated from the frame size.
inline constexpr std::int64_t kSeekDecoderMemoryBytes = 536'870'912;

// Containers whose demuxer seeks to a keyframe at or before the time asked for, with timestamps
// that do not depend on where reading began.
bool seekableContainer(const std::optional<std::string>& container);

// How many inputs one pass may open for frames of this size (1 … kSeekInputsPerPass).
std::size_t seekInputsPerPass(std::int64_t width, std::int64_t height);

// How many inputs all passes side by side may hold open at once: the decoder memory bound.
std::size_t seekInputsAtOnce(std::int64_t width, std::int64_t height);

// Passes worth running side by side on this machine: each input decodes on kSeekDecoderThreads.
std::size_t seekParallelPasses();

// The passes, or nothing when seeking would not decode clearly less than the whole window (or
// the request is not one it can serve: stills out of order, an unreadable time base or start,
// a time base finer than a microsecond, which the passes' merge cannot carry exactly).
std::optional<SeekPlan> planSeekExtraction(const SeekPlanRequest& request);

struct SeekExtractionRequest {
    std::filesystem::path input;
    int longestEdge = 0;
    bool png = false;
    std::filesystem::path outputFolder;
    std::optional<std::string> sourceVideoCodec;
    std::int64_t maximumLongEdge = 0;
    std::function<void(std::optional<double>)> onProgress;
};

// Runs the passes, up to the plan's number side by side, each on a thread of its own that
// this call joins. The stills are the files 000001… in selection order; the result is their
// logged frames in that order. Fails (step "extraction") when a pass fails or logs other frames
// than it was given; the passes still running are then stopped. Progress counts the logged
// stills of all passes, in order, from the passes' reader threads.
[[nodiscard]] std::expected<std::vector<ShowinfoParser::Frame>, JobFailure> runSeekExtraction(const PassContext& context,
                                                                                 const SeekPlan& plan,
                                                                                 const SeekExtractionRequest& request);

} // namespace kestrova::engine
