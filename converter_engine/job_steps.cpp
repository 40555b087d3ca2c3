// Running one child of a job as a step: progress, cancellation and the user's wording.
#include "converter_engine/job_steps.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/parser_box.h"
#include "converter_engine/stall_watchdog.h"
#include "converter_engine/tool_failure_texts.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/processes/process_runner.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace kestrova::engine {

using base::ProcessRunner;
using base::CancellationOutcome;

namespace {


} // namespace

// Keeps every argument as a const member and runs nothing yet; each child that runStep starts is
// stopped by this one token.
JobSteps::JobSteps(std::filesystem::path source, Tools tools, EncoderCapabilityPolicy capabilityPolicy,
                   base::CancelToken cancel, double encodeStallSeconds)
    : m_source(std::move(source))
    , m_tools(std::move(tools))
    , m_capabilityPolicy(std::move(capabilityPolicy))
    , m_cancel(std::move(cancel))
    , m_encodeStallSeconds(encodeStallSeconds)
{
}

std::optional<std::string> JobSteps::vaapiDeviceArgument() const
{
    // Hardware H.264 depends on the policy allowing the h264VT codec; without that, no device is
    // named and the MP4 builder receives nullopt.
    if (!m_capabilityPolicy.allowsCodec(VideoCodec::h264VT))
        return std::nullopt;
    // The node the probe encoded on: with two GPUs the first node may be one without VA-API.
    if (m_capabilityPolicy.hardwareH264RenderNode)
        return m_capabilityPolicy.hardwareH264RenderNode->string();
    // Without a probed node, the first of renderD128 to renderD135 that exists is used; F_OK tests
    // existence only, not whether the node can be opened.
    for (int node = 128; node <= 135; ++node) {
        const std::string path = "/dev/dri/renderD" + std::to_string(node);
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    // No render node present: nullopt, the same answer as when hardware H.264 is not permitted.
    return std::nullopt;
}

std::expected<std::optional<std::int64_t>, JobFailure>
JobSteps::runStep(std::string_view step, const std::filesystem::path& executable, const ArgumentList& arguments,
                  const StepOptions& options)
{
    // Same run, with StepFailure's launchFailed flag dropped, so only the JobFailure reaches
    // callers.
    auto result = runStepDetailed(step, executable, arguments, options);
    if (!result)
        return std::unexpected(std::move(result.error().failure));
    return *result;
}

std::expected<std::optional<std::int64_t>, JobSteps::StepFailure>
JobSteps::runStepDetailed(std::string_view step, const std::filesystem::path& executable,
                          const ArgumentList& arguments, const StepOptions& stepOptions)
{
    const std::optional<double>& timeoutSeconds = stepOptions.timeoutSeconds;
    const std::string stepName(step);
    // A token already cancelled launches nothing: the failure is marked cancelled, with no exit
    // code and no stderr text to word.
    if (m_cancel.isCancelled())
        return std::unexpected(StepFailure{JobFailure{stepName, std::nullopt, describeCancellation(std::nullopt, ""), true}});

    // The parser lives for this one run; onText feeds it every chunk, and after a clean exit its
    // frame count is the step's result.
    ParserBox box;
    ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = timeoutSeconds;
    // Whatever the tools write lies in our private folders: for our eyes only until published.
    options.privateFiles = true;
    // The box is fed even when no progress callback was given, because the frame count still comes
    // from it. Mapping example: start 0.45, end 0.9, fraction 0.5 gives 0.45 + 0.45 × 0.5 = 0.675;
    // a snapshot without a fraction is passed on as nullopt.
    options.onText = [&](std::string_view text) {
        const std::vector<ProgressSnapshot> snapshots = box.consume(text);
        if (!stepOptions.onProgress)
            return;
        for (const ProgressSnapshot& snapshot : snapshots) {
            const std::optional<double> fraction = snapshot.fraction(stepOptions.expectedDuration);
            if (fraction)
                stepOptions.onProgress(stepOptions.progressStart
                                       + (stepOptions.progressEnd - stepOptions.progressStart) * *fraction);
            else
                stepOptions.onProgress(std::nullopt);
        }
    };

    // The runner is built on the job's token, so a cancel from another thread reaches the running
    // child.
    ProcessRunner runner(m_cancel);
    // An ffmpeg child without a time-out is an encode, which prints progress all along.
    std::optional<StallWatchdog> watchdog;
    // Only an ffmpeg child without a time-out is watched, and only when the stall bound is
    // positive; a bound of zero or less turns the watchdog off. Any stdout chunk counts as
    // activity.
    if (executable == m_tools.ffmpeg && !timeoutSeconds && m_encodeStallSeconds > 0) {
        watchdog.emplace(runner, m_encodeStallSeconds);
        options.onStdout = [&](std::string_view) { watchdog->noteActivity(); };
    }
    auto run = runner.runCapturing(executable, arguments, std::move(options));
    // Read before the watchdog is destroyed; reset ends it as soon as the child has finished,
    // ahead of the failure checks.
    const bool stalled = watchdog && watchdog->fired();
    watchdog.reset();
    // Launch failure: launchFailed is set so encodeGif can word a gifsicle that never started
    // differently from one that failed.
    if (!run)
        return std::unexpected(StepFailure{
            JobFailure{stepName, std::nullopt, launchFailureText(executable, run.error().code), false}, true});
    const int exitCode = run->exitCode;
    const bool cancelled = run->wasCancelled;
    const bool timedOut = run->timedOut;
    const std::string& errorText = run->stderrTail;

    // Tested before the time-out and cancellation checks so a watchdog stop is worded as a stall;
    // when the user also cancelled, it falls through to the checks below.
    if (stalled && !m_cancel.isCancelled())
        return std::unexpected(StepFailure{JobFailure{stepName, std::nullopt, std::string(kStalledText), false}});
    // Only children given timeoutSeconds can time out; the failure is marked cancelled when the
    // token was cancelled meanwhile.
    if (timedOut)
        return std::unexpected(StepFailure{JobFailure{stepName, std::nullopt, std::string(kVerificationTimedOutText), isCancelled()}});
    // The escalation the runner used to stop the child, when it reports one, shapes the
    // cancellation text together with the stderr tail.
    if (cancelled) {
        std::optional<CancellationOutcome::Escalation> escalation;
        if (auto outcome = runner.cancellationOutcome())
            escalation = outcome->escalation;
        return std::unexpected(
            StepFailure{JobFailure{stepName, exitCode, describeCancellation(escalation, errorText), true}});
    }
    // ffmpeg may exit 0 after a trailer it could not write for want of room: the file is unfinished.
    if (exitCode == 0 && toolRanOutOfSpace(errorText))
        return std::unexpected(StepFailure{JobFailure{stepName, std::nullopt, describeToolFailure(errorText), false}});
    // Success: the parser's frame count, which may be absent.
    if (exitCode == 0)
        return box.frames();
    // For a signal death exitCode holds the signal number, as the text shows: the program's file
    // name, "crashed (signal N)", then a blank line and the stderr tail when there is one.
    if (run->killedBySignal) {
        // A crash says so first; whatever it printed before follows.
        std::string text = executable.filename().string() + " crashed (signal " + std::to_string(exitCode) + ")";
        if (!errorText.empty())
            text += "\n\n" + errorText;
        return std::unexpected(StepFailure{JobFailure{stepName, exitCode, std::move(text), false}});
    }
    // Any other nonzero exit is worded from the stderr tail and keeps its exit code.
    return std::unexpected(StepFailure{JobFailure{stepName, exitCode, describeToolFailure(errorText), false}});
}

} // namespace kestrova::engine
