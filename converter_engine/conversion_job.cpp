#include "converter_engine/conversion_job.h"

#include "converter_engine/bounded_tail_buffer.h"
#include "converter_engine/parser_box.h"
#include "converter_engine/platform/sys_error.h"
#include "converter_engine/tool_failure_texts.h"

#include <unistd.h>

namespace kestrova::engine {

namespace {

constexpr std::string_view kTimedOutText = "Verification timed out. The output was not published.";

std::string launchFailureText(const std::filesystem::path& executable, const platform::SysError& error)
{
    return "Could not start " + executable.filename().string() + " (" + executable.string() +
           "): " + platform::errnoText(error.code);
}

} // namespace

ConversionJob::ConversionJob(std::filesystem::path source, MediaTask task, Tools tools,
                             std::optional<std::filesystem::path> outputDirectory,
                             EncoderCapabilityPolicy capabilityPolicy, std::optional<FastCut::Plan> expectedFastCutPlan,
                             MediaInputPolicy inputPolicy)
    : m_source(std::move(source))
    , m_task(std::move(task))
    , m_preset(m_task.preset())
    , m_tools(std::move(tools))
    , m_inputPolicy(inputPolicy)
    , m_expectedFastCutPlan(std::move(expectedFastCutPlan))
    , m_capabilityPolicy(capabilityPolicy)
    , m_outputDirectory(std::move(outputDirectory))
{
}

ConversionJob::ConversionJob(std::filesystem::path source, Preset preset, Tools tools,
                             std::optional<std::filesystem::path> outputDirectory,
                             EncoderCapabilityPolicy capabilityPolicy)
    : ConversionJob(std::move(source), MediaTask::convert(std::move(preset)), std::move(tools),
                    std::move(outputDirectory), capabilityPolicy, std::nullopt, MediaInputPolicy::unrestricted)
{
}

void ConversionJob::cancel(double graceSeconds)
{
    std::shared_ptr<ProcessRunner> runner;
    {
        std::lock_guard guard(m_lock);
        m_cancelled = true;
        runner = m_currentRunner;
    }
    if (runner)
        runner->cancel(graceSeconds);
}

bool ConversionJob::isCancelled() const
{
    std::lock_guard guard(m_lock);
    return m_cancelled;
}

ConversionJob::InstalledRunner ConversionJob::installRunner()
{
    auto runner = std::make_shared<ProcessRunner>();
    std::lock_guard guard(m_lock);
    m_currentRunner = runner;
    return {runner, m_cancelled};
}

void ConversionJob::clearCurrentRunner()
{
    std::lock_guard guard(m_lock);
    m_currentRunner.reset();
}

std::expected<std::shared_ptr<ProcessRunner>, JobFailure> ConversionJob::makeCutRunner()
{
    InstalledRunner installed = installRunner();
    if (installed.jobWasCancelled)
        return std::unexpected(JobFailure{"cut", std::nullopt, "", true});
    return installed.runner;
}

std::optional<std::string> ConversionJob::vaapiDeviceArgument() const
{
    if (!m_capabilityPolicy.allowsCodec(VideoCodec::h264VT))
        return std::nullopt;
    if (hardwareH264Device)
        return hardwareH264Device->string();
    for (int node = 128; node <= 135; ++node) {
        const std::string path = "/dev/dri/renderD" + std::to_string(node);
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    return std::nullopt;
}

std::expected<std::optional<std::int64_t>, JobFailure>
ConversionJob::runStep(std::string_view step, const std::filesystem::path& executable, const ArgumentList& arguments,
                       std::optional<double> expectedDuration, const ProgressCallback& onProgress,
                       double progressStart, double progressEnd, std::optional<double> timeoutSeconds)
{
    auto result = runStepDetailed(step, executable, arguments, expectedDuration, onProgress, progressStart,
                                  progressEnd, timeoutSeconds);
    if (!result)
        return std::unexpected(std::move(result.error().failure));
    return *result;
}

std::expected<std::optional<std::int64_t>, ConversionJob::StepFailure>
ConversionJob::runStepDetailed(std::string_view step, const std::filesystem::path& executable,
                               const ArgumentList& arguments, std::optional<double> expectedDuration,
                               const ProgressCallback& onProgress, double progressStart, double progressEnd,
                               std::optional<double> timeoutSeconds)
{
    const std::string stepName(step);
    InstalledRunner installed = installRunner();
    if (installed.jobWasCancelled) {
        clearCurrentRunner();
        std::optional<CancellationOutcome::Escalation> escalation;
        if (auto outcome = installed.runner->cancellationOutcome())
            escalation = outcome->escalation;
        return std::unexpected(
            StepFailure{JobFailure{stepName, std::nullopt, describeCancellation(escalation, ""), true}});
    }

    // Shared with the reader threads: a stream that did not drain may still deliver after
    // run() has returned.
    auto box = std::make_shared<ParserBox>();
    auto stdoutBuffer = std::make_shared<BoundedTailBuffer>(BoundedTailBuffer::kCapturedOutputCapacity);
    auto stderrBuffer = std::make_shared<BoundedTailBuffer>(BoundedTailBuffer::kErrorTailCapacity);
    ProcessRunner::TextHandler onText = [box, onProgress, expectedDuration, progressStart,
                                         progressEnd](std::string_view text) {
        const std::vector<ProgressSnapshot> snapshots = box->consume(text);
        if (!onProgress)
            return;
        for (const ProgressSnapshot& snapshot : snapshots) {
            const std::optional<double> fraction = snapshot.fraction(expectedDuration);
            if (fraction)
                onProgress(progressStart + (progressEnd - progressStart) * *fraction);
            else
                onProgress(std::nullopt);
        }
    };

    ProcessRunner::RunRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.timeoutSeconds = timeoutSeconds;
    request.onStdout = [stdoutBuffer, onText](std::string_view chunk) {
        ProcessRunner::forwardOutput(chunk, false, *stdoutBuffer, onText);
    };
    request.onStderr = [stderrBuffer](std::string_view chunk) { stderrBuffer->append(chunk); };

    auto run = installed.runner->run(std::move(request));
    if (!run) {
        clearCurrentRunner();
        return std::unexpected(StepFailure{
            JobFailure{stepName, std::nullopt, launchFailureText(executable, run.error()), false}, true});
    }

    int exitCode = -1;
    bool cancelled = true;
    bool timedOut = false;
    std::string errorText;
    if (const std::optional<ProcessRunner::RunStatus>& status = *run) {
        exitCode = status->exitCode;
        cancelled = status->cancelled;
        timedOut = status->timedOut;
        errorText = stderrBuffer->tailText(BoundedTailBuffer::kTailLines);
    }
    clearCurrentRunner();

    if (timedOut)
        return std::unexpected(StepFailure{JobFailure{stepName, std::nullopt, std::string(kTimedOutText), isCancelled()}});
    if (cancelled) {
        std::optional<CancellationOutcome::Escalation> escalation;
        if (auto outcome = installed.runner->cancellationOutcome())
            escalation = outcome->escalation;
        return std::unexpected(
            StepFailure{JobFailure{stepName, exitCode, describeCancellation(escalation, errorText), true}});
    }
    if (exitCode == 0)
        return box->frames();
    return std::unexpected(StepFailure{JobFailure{stepName, exitCode, describeToolFailure(errorText), false}});
}

} // namespace kestrova::engine
