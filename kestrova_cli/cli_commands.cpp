/*
 * Runs a parsed command line and turns the outcome into the tool's exit status. It resolves the
 * preset, finds the tools, and probes for hardware H.264 only when the preset needs it. It then
 * either hands the files to the frame export or runs one ConversionJob per file through FileRun.
 * Around each blocking job call, the interrupt watcher holds a cancel hook, so SIGINT or SIGTERM
 * cancels the job that is running. Published paths go to standard output; failures and warnings go
 * to standard error, after the progress bar is cleared.
 */
#include "kestrova_cli/cli_commands.h"

#include "kestrova_cli/cli_frames.h"
#include "kestrova_cli/cli_progress.h"
#include "kestrova_cli/cli_signals.h"
#include "kestrova_cli/cli_text.h"
#include "kestrova_cli/cli_texts.h"

#include "converter_engine/conversion_job.h"
#include "converter_engine/fast_cut_planning.h"
#include "converter_engine/hardware_encoder_probe.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/tools.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/log/sys_error.h"
#include "presets_model/preferences.h"
#include "presets_model/preset_resolver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::cli {

namespace {

using engine::ConversionJob;
using engine::JobFailure;
using engine::MediaTask;
using engine::Preset;

// The grace, in seconds, handed to a job's cancel when the watcher fires.
constexpr double kCancelGraceSeconds = 5;

// Flushed at once, so each failure or warning line appears when it is printed rather than waiting
// in a buffer.
void printError(const std::string& line)
{
    std::fputs((line + '\n').c_str(), stderr);
    std::fflush(stderr);
}

// An interrupt always reads as cancelled, whatever the job reported. A cancelled job whose stderr
// tail is empty also reads as cancelled. A cancelled job with a tail shows the tail's failure line
// instead. When that line comes out empty, the generic failed word stands in.
std::string failureText(const JobFailure& failure, bool interrupted)
{
    if (interrupted || (failure.wasCancelled && failure.stderrTail.empty()))
        return std::string(kCancelledWord);
    std::string text = failureLine(failure.stderrTail);
    return text.empty() ? std::string(kFailedWord) : text;
}

// Rebuilds the preset with the same id, name, suffix and extension, so only the trim differs from
// the stored preset.
Preset withTrim(const Preset& preset, const engine::Trim& trim)
{
    engine::ConversionOptions options = preset.options();
    options.trim = trim;
    return Preset(preset.id(), preset.displayName(), options, preset.filenameSuffix(), preset.fileExtension());
}

// One file's work: planning for a Fast cut, then the job itself.
class FileRun {
public:
    // Holds references only: the command line, tools, preset, policy, watcher and bar must outlive
    // the FileRun, as they do in runCommandLine. The preset may be empty for cut and audio.
    FileRun(const CommandLine& line, const engine::Tools& tools, const std::optional<Preset>& preset,
            const engine::EncoderCapabilityPolicy& policy, InterruptWatcher& watcher, ProgressBar& bar)
        : m_line(line), m_tools(tools), m_preset(preset), m_policy(policy), m_watcher(watcher), m_bar(bar)
    {
    }

    // Returns false on any failure, after reporting it. The steps are a file-type check, an
    // optional cut plan, the job run, and then the result line.
    bool run(const std::filesystem::path& given)
    {
        // Set for each file; report and the warning callback both read it for the current file.
        m_label = printableName(given.string());
        const std::filesystem::path source = std::filesystem::absolute(given);
        // Looked at, never opened: a FIFO would hold whoever opens it, and a Fast cut's plan
        // would call any file that is not regular a changed source.
        if (const auto status = base::statAt(AT_FDCWD, source.string(), 0); status && !S_ISREG(status->st_mode)) {
            // A failed stat yields no status and passes this check, so a missing file is left for
            // the job's own probe to report.
            report(JobFailure{"probe", std::nullopt,
                              engine::MediaProbeError::of(engine::MediaProbeError::Kind::notRegularFile).userMessage(),
                              false});
            return false;
        }
        // Made absolute here, once per file, so that the job's working directory never matters.
        const std::optional<std::filesystem::path> outputDirectory =
            m_line.outputDirectory ? std::optional(std::filesystem::absolute(*m_line.outputDirectory))
                                   : std::nullopt;

        // A cut is planned and run by one job, which keeps its plan and probe for the run.
        auto job = std::make_shared<ConversionJob>(
            engine::ConversionRequest{source, taskFor(), m_tools, outputDirectory, m_policy, std::nullopt, {}});
        // A cut's plan and warnings tell what the saved cut holds: printed once it is saved, so
        // that a failure's line comes alone.
        const bool cut = m_line.command == Command::cut;
        // Cut lines wait here until the job succeeds, and are dropped unread when it fails.
        std::vector<std::string> held;
        if (cut) {
            // Planning can take long too, so an interrupt during it cancels the job. The hook is
            // cleared right after, so a signal between steps calls into nothing.
            m_watcher.setCancel([job] { job->cancel(kCancelGraceSeconds); });
            auto plan = job->planFastCut();
            m_watcher.clearCancel();
            if (!plan) {
                // The plan's error is either a JobFailure, reported as is, or a FastCut failure.
                // The latter is wrapped as a non-cancelled failure at the step "cut", carrying its
                // message.
                const auto* failure = std::get_if<JobFailure>(&plan.error());
                report(failure ? *failure
                               : JobFailure{"cut", std::nullopt,
                                            std::string(engine::FastCut::message(
                                                std::get<engine::FastCut::Failure>(plan.error()))),
                                            false});
                return false;
            }
            // The selection and track summaries describe what the saved cut holds, so they are
            // held rather than printed now.
            held.push_back(m_label + ": " + oneLine(plan->selectionSummary()));
            held.push_back(m_label + ": " + oneLine(plan->trackSummary()));
        }

        engine::JobCallbacks callbacks;
        // Captures held by reference, which is sound because the callbacks are only used during
        // job->run below. A cut holds its warnings; any other command clears the bar and prints
        // the warning straight away.
        callbacks.onWarning = [this, cut, &held](const std::string& text) {
            if (cut) {
                held.push_back(warningLine(m_label, oneLine(text)));
                return;
            }
            m_bar.clear();
            printError(warningLine(m_label, oneLine(text)));
        };
        callbacks.onProgress = [this](std::optional<double> fraction) { m_bar.update(fraction); };
        m_bar.begin(printableName(given.filename().string()));
        // Set again for the run itself, since it was cleared after planning.
        m_watcher.setCancel([job] { job->cancel(kCancelGraceSeconds); });
        auto published = job->run(callbacks);
        m_watcher.clearCancel();
        m_bar.clear();
        // On failure only the failure line is printed; the held cut lines are discarded with the
        // vector.
        if (!published) {
            report(published.error());
            return false;
        }
        // Printed only now that the file is published, and before its result line.
        for (const std::string& line : held)
            printError(line);
        // A result line that cannot be written is a failure: a script would never learn of the file.
        if (std::fputs((printableName(published->string()) + '\n').c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            // Read at once, before printError's own calls can change errno.
            const int error = errno;
            printError(resultLineText(m_label, base::errnoText(error)));
            return false;
        }
        return true;
    }

private:
    // Tools and frames never reach a FileRun, because runCommandLine returns earlier for both.
    // Their cases fall through to convert only to satisfy the switch. Join and convert dereference
    // the preset, which parseCommandLine required and runCommandLine found.
    MediaTask taskFor() const
    {
        switch (m_line.command) {
        case Command::join:
            return MediaTask::join(*m_preset, m_line.ranges, m_line.removing);
        case Command::cut:
            return MediaTask::fastCut(m_line.trim);
        case Command::audio:
            return MediaTask::extractAudio(engine::AudioExtractionOptions(engine::AudioExtractionCodec::aac,
                                                                          m_line.bitrateKbps, std::nullopt,
                                                                          std::nullopt));
        case Command::convert:
        case Command::tools:
        case Command::frames:
            break;
        }
        return MediaTask::convert(*m_preset);
    }

    // Clears the bar first so the failure line does not share a terminal line with it.
    void report(const JobFailure& failure)
    {
        m_bar.clear();
        printError(m_label + ": " + failure.step + ": " + failureText(failure, m_watcher.interrupted()));
    }

    const CommandLine& m_line;
    const engine::Tools& m_tools;
    const std::optional<Preset>& m_preset;
    const engine::EncoderCapabilityPolicy& m_policy;
    InterruptWatcher& m_watcher;
    ProgressBar& m_bar;
    // The printable name of the file being run; empty until the first run.
    std::string m_label;
};

// The diagnostic lines, and success only when a conversion could find its tools.
int listTools()
{
    // The listing is built whole and written with a single fputs, so a failed write is seen once.
    std::string text;
    for (const std::string& line : engine::Tools::diagnosticLines())
        text += line + '\n';
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return kExitJobFailed;
    // The listing is printed either way; only the exit status depends on whether the environment
    // or a search found usable tools.
    const bool usable = engine::Tools::fromEnvironment() || engine::Tools::locate();
    return usable ? kExitSuccess : kExitJobFailed;
}

} // namespace

std::optional<Preset> findPreset(std::string_view id)
{
    // The user's overrides and custom presets, read without ever writing the preferences.
    const auto snapshot = presets::PreferencesSnapshot::read(
        presets::preferencesFile(presets::PreferencesEnvironment::fromProcess()));
    // The resolver gets a pointer to snapshot, which lives until this function returns along with
    // the preset it yields.
    return presets::PresetResolver::decodeStored(&snapshot).preset(id);
}

// Order matters: tools are listed before any preset work, and an unknown preset is a usage error
// (2) before tools are located. Tool lookup failure is a job failure (1).
int runCommandLine(const CommandLine& line)
{
    if (line.command == Command::tools)
        return listTools();

    std::optional<Preset> preset;
    if (line.presetId) {
        preset = findPreset(*line.presetId);
        if (!preset) {
            // Refused before any file is touched, hence the usage status.
            printError(std::string(kToolPrefixText) + unknownPresetText(*line.presetId));
            return kExitUsage;
        }
        // Only convert carries the trim in its preset. A cut passes its trim through the task, and
        // frames through its own options.
        if (line.command == Command::convert && !line.trim.isEmpty())
            preset = withTrim(*preset, line.trim);
    }

    // A closed standard output must not kill the tool halfway through a job.
    ::signal(SIGPIPE, SIG_IGN);
    InterruptWatcher watcher;

    // The environment's tools win; a search is made only when it gives none.
    std::optional<engine::Tools> tools = engine::Tools::fromEnvironment();
    if (!tools) {
        auto located = engine::Tools::locate();
        if (!located) {
            printError(std::string(kToolPrefixText) + located.error().description());
            return kExitJobFailed;
        }
        tools = *located;
    }

    engine::EncoderCapabilityPolicy policy;
    // Only an h264VT video codec triggers the probe; every other preset runs with a
    // default-constructed policy.
    if (preset && preset->options().format.videoCodec() == engine::VideoCodec::h264VT) {
        engine::HardwareEncoderProbe& probe = engine::HardwareEncoderProbe::shared(tools->ffmpeg);
        // Blocks until the shared probe has an answer.
        policy.hardwareH264Available = probe.wait();
        policy.hardwareH264RenderNode = probe.renderNode();
    }

    // The bar draws only when standard error is a terminal.
    ProgressBar bar(::isatty(STDERR_FILENO) == 1);
    // Frames use their own job type. After an interrupt, status 130 takes precedence over any
    // failed export.
    if (line.command == Command::frames) {
        const bool allExported = runFrameExports(line, *tools, watcher, bar);
        if (watcher.interrupted())
            return kExitInterrupted;
        return allExported ? kExitSuccess : kExitJobFailed;
    }
    FileRun fileRun(line, *tools, preset, policy, watcher, bar);
    bool allDone = true;
    for (const std::filesystem::path& file : line.files) {
        // Checked before each file, so an interrupt ends the loop without starting the next job.
        if (watcher.interrupted())
            break;
        // run comes first so that every file is tried even after a failure; with `allDone && run`,
        // a false allDone would skip the rest.
        allDone = fileRun.run(file) && allDone;
    }
    // An interrupt outranks failures. For example, one failed file followed by SIGINT still exits
    // with 130.
    if (watcher.interrupted())
        return kExitInterrupted;
    return allDone ? kExitSuccess : kExitJobFailed;
}

} // namespace kestrova::cli
