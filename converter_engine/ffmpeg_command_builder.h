// The ffmpeg and gifsicle argument lists of conversions, GIF passes, frame export and
// audio extraction. Pure functions: nothing is read from disk and nothing is run, so
// they are safe on any thread. One text per argument, handed to the child without a shell.
#pragma once

#include "converter_engine/audio_extraction_options.h"
#include "converter_engine/audio_plan.h"
#include "converter_engine/conversion_options.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::engine {

using ArgumentList = std::vector<std::string>;

// The parts of a source a join keeps, in output order. Absent: no join.
using KeptRanges = std::optional<std::vector<Trim>>;

namespace FFmpegCommandBuilder {

// Callers guarantee these limits; input beyond them throws std::invalid_argument
// instead of producing a command line.
inline constexpr std::size_t kMaxKeptRanges = 500;
inline constexpr std::size_t kSelectBatchSize = 50;

// "-ss" start and "-to" end as the user wrote them; empty for an empty trim.
ArgumentList trimArguments(const Trim& trim);

// scale, then fps (always for a GIF, 10 by default) and for a GIF the trim duration;
// absent when there is no filter.
std::optional<std::string> videoFilterChain(const ConversionOptions& options, const KeptRanges& keptRanges);

// The summed length of the trim or of the kept ranges, "%.9f"; absent when a time is
// missing or unreadable or the sum is not above 0.
std::optional<std::string> outputDurationText(const Trim& trim, const KeptRanges& keptRanges);

// The filter graph that cuts the ranges out of the first video (and audio) stream and
// concatenates them into [jv] (and [ja]). Throws for 0 or more than 500 ranges, or a
// range without both times or with a time that is unreadable or negative.
std::string keptRangesGraph(std::span<const Trim> ranges, bool withAudio);

struct Mp4Encode {
    std::filesystem::path input;
    std::filesystem::path output;
    ConversionOptions options;
    AudioPlan audioPlan;
    KeptRanges keptRanges;
    std::optional<std::string> sourceVideoCodec;
    // For h264VT a VA-API render node ("/dev/dri/renderD128") selects the hardware encoder;
    // it is only given once the hardware probe has succeeded.
    std::optional<std::string> vaapiDevice;
};

// The MP4 encode. Precondition: an MP4 format whose codec is not vp9.
ArgumentList mp4Arguments(const Mp4Encode& encode);

// The WebM (VP9 and Opus) encode. Precondition: a WebM format with vp9.
ArgumentList webmArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                           const ConversionOptions& options, AudioPlan audioPlan, const KeptRanges& keptRanges,
                           const std::optional<std::string>& sourceVideoCodec);

// The GIF palette pass, writing a PNG palette.
ArgumentList paletteArguments(const std::filesystem::path& input, const std::filesystem::path& palette,
                              const ConversionOptions& options, const KeptRanges& keptRanges,
                              const std::optional<std::string>& sourceVideoCodec);

// The GIF palette-use pass.
ArgumentList paletteUseArguments(const std::filesystem::path& input, const std::filesystem::path& palette,
                                 const std::filesystem::path& output, const ConversionOptions& options,
                                 const KeptRanges& keptRanges,
                                 const std::optional<std::string>& sourceVideoCodec);

// gifsicle's optimisation of the GIF ffmpeg made.
ArgumentList gifsicleArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                               const ConversionOptions& options);

// --- Frame export and audio extraction ---

// "-noaccurate_seek", "-ss", "%.6f" for a start above 0; empty otherwise (NaN too).
ArgumentList seekArguments(double startSeconds);

// "trim=end=%.6f," or empty.
std::string trimEndPrefix(std::optional<double> endSeconds);

// A scale that caps the longer edge at `longestEdge`, writing `otherSide` for the other one.
std::string boundedScaleFilter(int longestEdge, int otherSide);

// "(eq(pts\,t0)+eq(pts\,t1)+...)" for at most 50 timestamps from `firstIndex`.
std::string selectExpression(std::size_t firstIndex, std::span<const std::int64_t> timestamps);

// selectExpression for firstIndex, firstIndex + step, ... below endIndex. Throws for step 0.
std::vector<std::string> selectBatches(std::size_t firstIndex, std::size_t endIndex, std::size_t step,
                                       std::span<const std::int64_t> timestamps);

// Small grey frames on standard output and showinfo lines on standard error.
ArgumentList frameAnalysisArguments(const std::filesystem::path& input, double startSeconds,
                                    std::optional<double> endSeconds, int longestEdge,
                                    const std::optional<std::string>& sourceVideoCodec);

// One time range of that analysis, to run beside the others: decoded from the keyframe its seek
// finds, shifted so its timestamps are the whole pass's, and cut to [startPts, endPts).
struct FrameAnalysisRange {
    std::filesystem::path input;
    double startSeconds = 0;                    // the whole pass's seek, for the first range
    std::optional<std::int64_t> seekMicroseconds; // later ranges: their own seek and shift
    std::int64_t offsetMicroseconds = 0;
    std::optional<double> endSeconds;           // the window's end, as the whole pass has it
    std::optional<std::int64_t> startPts;
    std::optional<std::int64_t> endPts;
    int longestEdge = 0;
    int decoderThreads = 0; // 0: ffmpeg's choice
    std::optional<std::string> sourceVideoCodec;
};
ArgumentList frameAnalysisRangeArguments(const FrameAnalysisRange& range);

struct FrameExtraction {
    std::filesystem::path input;
    double startSeconds = 0;
    std::optional<double> endSeconds;
    std::span<const std::int64_t> timestamps; // the caller keeps them alive through the call
    int longestEdge = 0;
    bool png = false; // JPEG otherwise
    std::filesystem::path outputFolder;
    std::optional<std::string> sourceVideoCodec;
};

// The chosen frames as numbered JPEG or PNG files in the output folder. Throws for an
// empty timestamp array.
ArgumentList frameExtractionArguments(const FrameExtraction& extraction);

// One input of a seeking extraction: opened at `seekMicroseconds` of the file and shifted by
// `offsetMicroseconds`, so its frames keep the timestamps of the analysis, from which it takes
// the frames `timestamps` (ascending) as the files numbered from `firstNumber`.
struct FrameSeekInput {
    std::int64_t seekMicroseconds = 0;
    std::int64_t offsetMicroseconds = 0;
    std::vector<std::int64_t> timestamps;
    std::int64_t firstNumber = 1;
};

struct FrameSeekExtraction {
    std::filesystem::path input;
    std::span<const FrameSeekInput> inputs; // the caller keeps them alive through the call
    std::string timeBase;                   // the analysis's, "1/15360"
    int longestEdge = 0;
    bool png = false;
    std::filesystem::path outputFolder;
    std::optional<std::string> sourceVideoCodec;
    int decoderThreads = 2;
};

// The same stills as frameExtractionArguments, each input decoded only from its seek point up
// to its last frame, where it ends. The inputs' frames meet in timestamp order (back in the
// analysis's time base) before one scale, one log and one output numbered from the first
// input's first number. Throws for no inputs or an input without timestamps or with more than 50.
ArgumentList frameSeekExtractionArguments(const FrameSeekExtraction& extraction);

// The first audio stream as AAC, WAV or FLAC. `restrictedInput` adds the demuxer and
// protocol whitelists that transcription inputs are held to.
ArgumentList audioExtractionArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                                      const AudioExtractionOptions& options, bool restrictedInput);

} // namespace FFmpegCommandBuilder

} // namespace kestrova::engine
