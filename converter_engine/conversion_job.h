// One source and one media task turned into one verified output: the job's fields, its
// cancellation, and the step runner through which every child of the job runs.
#pragma once

#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/media_task.h"
#include "converter_engine/preset.h"
#include "converter_engine/process_runner.h"
#include "converter_engine/tools.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// A job runs once, blocking the thread that runs it. `cancel` and `isCancelled` may be
// called from any thread at any time, also before and after the run.
class ConversionJob {
public:
    using ProgressCallback = std::function<void(std::optional<double> fraction)>;
    using WarningCallback = std::function<void(const std::string& text)>;
    using OutputProbedCallback = std::function<void(const MediaInfo& output)>;

    ConversionJob(std::filesystem::path source, MediaTask task, Tools tools,
                  std::optional<std::filesystem::path> outputDirectory, EncoderCapabilityPolicy capabilityPolicy,
                  std::optional<FastCut::Plan> expectedFastCutPlan, MediaInputPolicy inputPolicy);
    // A plain conversion with the preset: no accepted plan, unrestricted input.
    ConversionJob(std::filesystem::path source, Preset preset, Tools tools,
                  std::optional<std::filesystem::path> outputDirectory, EncoderCapabilityPolicy capabilityPolicy);

    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    const std::filesystem::path& source() const { return m_source; }
    const MediaTask& task() const { return m_task; }
    // The preset of a conversion or join; absent for audio extraction and Fast cut.
    const std::optional<Preset>& preset() const { return m_preset; }
    const Tools& tools() const { return m_tools; }
    MediaInputPolicy inputPolicy() const { return m_inputPolicy; }
    const std::optional<FastCut::Plan>& expectedFastCutPlan() const { return m_expectedFastCutPlan; }
    const EncoderCapabilityPolicy& capabilityPolicy() const { return m_capabilityPolicy; }
    // Absent: the source's own folder.
    const std::optional<std::filesystem::path>& outputDirectory() const { return m_outputDirectory; }

    // Test seams: network volumes, full disks, events just before publication. Set them
    // before the run; the application never does.
    std::function<bool(const std::filesystem::path& folder)> localVolumeOverride;
    std::function<void()> prePublishHook;
    std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)> availableCapacityOverride;

    // The VA-API render node for hardware H.264 encodes. Absent: the first render node
    // present under /dev/dri. Only read when the capability policy permits hardware H.264.
    std::optional<std::filesystem::path> hardwareH264Device;

    // Sets the cancelled flag (never cleared) and cancels the child running now, if any,
    // outside the lock. Never blocks.
    void cancel(double graceSeconds);
    bool isCancelled() const;

    // A new runner installed as the current one, for Fast cut planning; fails with a
    // cancelled "cut" failure on a cancelled job. It stays current until another replaces it.
    std::expected<std::shared_ptr<ProcessRunner>, JobFailure> makeCutRunner();

    // A new runner installed as the current one, with the cancelled flag read in the same
    // critical section. The caller clears it with clearCurrentRunner when its child is done.
    struct InstalledRunner {
        std::shared_ptr<ProcessRunner> runner;
        bool jobWasCancelled = false;
    };
    InstalledRunner installRunner();
    void clearCurrentRunner();

    // Runs one child as `step`: progress from its "-progress pipe:1" output mapped into
    // [progressStart, progressEnd], cancellation through the job, failures worded for the
    // user. Returns the last frame count ffmpeg reported. A child that cannot be launched
    // fails with a JobFailure naming the program and the system's reason.
    std::expected<std::optional<std::int64_t>, JobFailure>
    runStep(std::string_view step, const std::filesystem::path& executable, const ArgumentList& arguments,
            std::optional<double> expectedDuration, const ProgressCallback& onProgress, double progressStart,
            double progressEnd, std::optional<double> timeoutSeconds);

    // The encode of an MP4, WebM or GIF into `output`. `plannedOutput` names the file to be
    // published (only its name is used); the first work folder present holds the GIF
    // palette. `progressShare` is the part of the job's progress the encode fills.
    std::expected<void, JobFailure> encode(const std::filesystem::path& output, const ConversionOptions& options,
                                           const MediaInfo& source, const KeptRanges& keptRanges,
                                           const std::filesystem::path& plannedOutput,
                                           std::optional<double> expectedDuration,
                                           const std::optional<std::filesystem::path>& localWorkFolder,
                                           const std::optional<std::filesystem::path>& gifWorkFolder,
                                           const WarningCallback& onWarning, const ProgressCallback& onProgress,
                                           double progressShare);

    // A strict decode of the first video stream between `leading` and `trailing` options.
    std::expected<void, JobFailure> verifyBoundaryDecode(const ArgumentList& leading, const ArgumentList& trailing,
                                                         const std::filesystem::path& file);

    // Reads the finished file back with ffprobe on `runner` and demands the expected stream
    // (and, for Fast cut, the source's streams). Absent when the file passed or the check
    // was cancelled; `onProbed` receives the output's media information.
    std::optional<JobFailure> verifyOutput(const std::filesystem::path& file, ExpectedOutputStream expected,
                                           const std::filesystem::path& ffprobe, ProcessRunner& runner,
                                           std::optional<double> timeoutSeconds,
                                           const std::optional<MediaInfo>& expectedSource,
                                           const OutputProbedCallback& onProbed);

    // The render node the VA-API arguments name, when hardware H.264 is permitted.
    std::optional<std::string> vaapiDeviceArgument() const;

private:
    // A step's failure, remembering whether the child never launched: the GIF optimisation
    // words that case differently from a failed run.
    struct StepFailure {
        JobFailure failure;
        bool launchFailed = false;
    };
    std::expected<std::optional<std::int64_t>, StepFailure>
    runStepDetailed(std::string_view step, const std::filesystem::path& executable, const ArgumentList& arguments,
                    std::optional<double> expectedDuration, const ProgressCallback& onProgress, double progressStart,
                    double progressEnd, std::optional<double> timeoutSeconds);

    std::expected<void, JobFailure> encodeGif(const std::filesystem::path& output, const ConversionOptions& options,
                                              const MediaInfo& source, const KeptRanges& keptRanges,
                                              const std::filesystem::path& plannedOutput,
                                              std::optional<double> expectedDuration,
                                              const std::filesystem::path& workFolder,
                                              const WarningCallback& onWarning, const ProgressCallback& onProgress,
                                              double progressShare);

    const std::filesystem::path m_source;
    const MediaTask m_task;
    const std::optional<Preset> m_preset;
    const Tools m_tools;
    const MediaInputPolicy m_inputPolicy;
    const std::optional<FastCut::Plan> m_expectedFastCutPlan;
    const EncoderCapabilityPolicy m_capabilityPolicy;
    const std::optional<std::filesystem::path> m_outputDirectory;

    mutable std::mutex m_lock; // guards the two below; never held while a child runs
    std::shared_ptr<ProcessRunner> m_currentRunner;
    bool m_cancelled = false;
};

} // namespace kestrova::engine
