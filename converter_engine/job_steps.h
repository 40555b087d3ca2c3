// The steps a conversion job is made of: each child run with the job's cancellation,
// progress mapping and failure wording. Internal to the engine; the application uses
// ConversionJob.
#pragma once

#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/tools.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

// How one child runs: progress from its "-progress pipe:1" output, measured against
// `expectedDuration`, is mapped into [progressStart, progressEnd].
struct JobStepOptions {
    std::optional<double> expectedDuration;
    std::function<void(std::optional<double> fraction)> onProgress;
    double progressStart = 0;
    double progressEnd = 1;
    std::optional<double> timeoutSeconds; // absent: an encode, watched for stalls instead
};

// What an encode needs beyond its output, options and source. `plannedOutput` names the
// file to be published (only its name is used); the first work folder present holds the
// GIF palette. `progressShare` is the part of the job's progress the encode fills.
struct JobEncodeOptions {
    KeptRanges keptRanges;
    std::filesystem::path plannedOutput;
    std::optional<double> expectedDuration;
    std::optional<std::filesystem::path> localWorkFolder;
    std::optional<std::filesystem::path> gifWorkFolder;
    std::function<void(const std::string& text)> onWarning;
    std::function<void(std::optional<double> fraction)> onProgress;
    double progressShare = 1;
};

// Runs on the job's thread; the token is cancelled from any other.
class JobSteps {
public:
    using StepOptions = JobStepOptions;
    using EncodeOptions = JobEncodeOptions;
    using ProgressCallback = std::function<void(std::optional<double> fraction)>;
    using WarningCallback = std::function<void(const std::string& text)>;
    using OutputProbedCallback = std::function<void(const MediaInfo& output)>;

    static constexpr double kEncodeStallSeconds = 120;

    // `encodeStallSeconds`: how long an ffmpeg child without a time-out (an encode) may print
    // no progress before it is stopped.
    JobSteps(std::filesystem::path source, Tools tools, EncoderCapabilityPolicy capabilityPolicy,
             base::CancelToken cancel, double encodeStallSeconds = kEncodeStallSeconds);

    const Tools& tools() const { return m_tools; }
    bool isCancelled() const { return m_cancel.isCancelled(); }

    // Runs one child as `step` with cancellation through the token and failures worded for
    // the user. Returns the last frame count ffmpeg reported. A child that cannot be launched
    // fails with a JobFailure naming the program and the system's reason; an encode that
    // stops printing progress is stopped and fails.
    [[nodiscard]] std::expected<std::optional<std::int64_t>, JobFailure>
    runStep(std::string_view step, const std::filesystem::path& executable, const ArgumentList& arguments,
            const StepOptions& options = {});

    // The encode of an MP4, WebM or GIF into `output`.
    [[nodiscard]] std::expected<void, JobFailure> encode(const std::filesystem::path& output, const ConversionOptions& options,
                                           const MediaInfo& source, const EncodeOptions& encodeOptions);

    static constexpr double kBoundaryDecodeTimeoutSeconds = 30;
    // A strict decode of the first video stream between `leading` and `trailing` options.
    [[nodiscard]] std::expected<void, JobFailure> verifyBoundaryDecode(const ArgumentList& leading, const ArgumentList& trailing,
                                                         const std::filesystem::path& file,
                                                         double timeoutSeconds = kBoundaryDecodeTimeoutSeconds);

    // Reads the finished file back with the media probe and demands the expected stream
    // (and, for Fast cut, the source's streams). Absent when the file passed; a cancelled
    // read-back is a cancelled "verify" failure. `onProbed` receives the output's media
    // information.
    std::optional<JobFailure> verifyOutput(const std::filesystem::path& file, ExpectedOutputStream expected,
                                           const std::filesystem::path& ffprobe,
                                           std::optional<double> timeoutSeconds,
                                           const std::optional<MediaInfo>& expectedSource,
                                           const OutputProbedCallback& onProbed);

    // verifyOutput in two halves, so that the probe can run beside other checks: the ffprobe
    // run on the finished file (stopped by `cancel`, else by the job's token), and the
    // judgement of its result.
    [[nodiscard]] std::expected<MediaInfo, MediaProbeError> probeOutput(const std::filesystem::path& file,
                                                          const std::filesystem::path& ffprobe,
                                                          std::optional<double> timeoutSeconds,
                                                          const std::optional<base::CancelToken>& cancel = {}) const;
    std::optional<JobFailure> judgeOutput(const std::expected<MediaInfo, MediaProbeError>& probed,
                                          ExpectedOutputStream expected,
                                          const std::optional<MediaInfo>& expectedSource,
                                          const OutputProbedCallback& onProbed) const;

    // The render node the VA-API arguments name, when hardware H.264 is permitted.
    std::optional<std::string> vaapiDeviceArgument() const;

private:
    // A step's failure, remembering whether the child never launched: the GIF optimisation
    // words that case differently from a failed run.
    struct StepFailure {
        JobFailure failure;
        bool launchFailed = false;
    };
    [[nodiscard]] std::expected<std::optional<std::int64_t>, StepFailure>
    runStepDetailed(std::string_view step, const std::filesystem::path& executable, const ArgumentList& arguments,
                    const StepOptions& options);

    [[nodiscard]] std::expected<void, JobFailure> encodeGif(const std::filesystem::path& output, const ConversionOptions& options,
                                              const MediaInfo& source, const EncodeOptions& encodeOptions,
                                              const std::filesystem::path& workFolder);

    const std::filesystem::path m_source;
    const Tools m_tools;
    const EncoderCapabilityPolicy m_capabilityPolicy;
    const base::CancelToken m_cancel;
    const double m_encodeStallSeconds;
};

} // namespace kestrova::engine
