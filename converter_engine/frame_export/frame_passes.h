// The child processes of a frame export: the source probe, the analysis pass (grids and frame
// log into an AnalysisStream) and the extraction pass (the chosen stills as numbered files).
// Internal to the frame export; each blocks the job's thread while its child runs.
#pragma once

#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/frame_export/analysis_stream.h"
#include "converter_engine/frame_export/showinfo_parser.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/parser_box.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

// Colour escapes off, so showinfo lines parse.
base::ProcessRunner::Environment frameToolEnvironment();

// The sentence for a decoder these tools lack (HEVC, AV1), else nothing.
std::optional<std::string> framesDecoderMessage(std::string_view stderrText);

// The extraction's log (every kept frame's showinfo record) and its -progress output.
class ExtractionStream {
public:
    ExtractionStream(std::int64_t maximumLongEdge, std::function<void(std::optional<double>)> onProgress,
                     double window);
    // Progress left to the caller, told of each logged still (on the log's reader thread,
    // outside the stream's lock): a seeking pass cannot relate ffmpeg's output time to the window.
    ExtractionStream(std::int64_t maximumLongEdge, std::function<void()> onStill);
    void receiveProgress(std::string_view chunk);
    void receiveLine(std::string_view line);
    std::vector<ShowinfoParser::Frame> collected() const;
    std::optional<std::string> failureMessage() const;

private:
    mutable std::mutex m_mutex;
    ShowinfoParser m_parser;
    std::vector<ShowinfoParser::Frame> m_collected;
    std::optional<std::string> m_failureMessage;
    ParserBox m_progress;
    std::function<void(std::optional<double>)> m_onProgress;
    double m_window;
    std::function<void()> m_onStill;
};

struct PassContext {
    std::filesystem::path ffmpeg;
    base::CancelToken cancel;
    double stallSeconds = 120;
};

// ffprobe on the job's input link; failures with step "probe".
[[nodiscard]] std::expected<MediaInfo, JobFailure> probeFrameSource(const std::filesystem::path& input,
                                                      const std::filesystem::path& ffprobe,
                                                      const base::CancelToken& cancel);

// One pass with its failures worded for the user (step "analysis" or "extraction").
[[nodiscard]] std::expected<void, JobFailure> runAnalysisPass(const PassContext& context, const ArgumentList& arguments,
                                                AnalysisStream& stream);
[[nodiscard]] std::expected<void, JobFailure> runExtractionPass(const PassContext& context, const ArgumentList& arguments,
                                                  ExtractionStream& stream);

// The logged frames are exactly the selected ones, in order.
[[nodiscard]] std::expected<void, JobFailure> checkExtraction(const ExtractionStream& stream,
                                                const std::vector<std::int64_t>& selectedPts);

} // namespace kestrova::engine
