/*
 * Runs one frame export per file, in order, sharing the watcher and progress bar with the
 * conversion commands. Each job gets a cancel hook for the length of its run. Warnings are held
 * until the frames are published, and the published folder's path is written to standard output.
 */
#include "kestrova_cli/cli_frames.h"

#include "kestrova_cli/cli_text.h"
#include "kestrova_cli/cli_texts.h"

#include "converter_engine/frame_export/frame_export_texts.h"
#include "converter_engine/frame_export/frame_extraction_job.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::cli {

namespace {

// The grace, in seconds, handed to a frame job's cancel when the watcher fires.
constexpr double kFramesCancelGraceSeconds = 5;

void printFramesError(const std::string& line)
{
    std::fputs((line + '\n').c_str(), stderr);
    std::fflush(stderr);
}

// Interrupted or silently cancelled reads as cancelled; otherwise the tail's line, or the generic
// failed word when that is empty.
std::string framesFailureText(const engine::JobFailure& failure, bool interrupted)
{
    if (interrupted || (failure.wasCancelled && failure.stderrTail.empty()))
        return std::string(kCancelledWord);
    std::string text = failureLine(failure.stderrTail);
    return text.empty() ? std::string(kFailedWord) : text;
}

} // namespace

bool runFrameExports(const CommandLine& line, const engine::Tools& tools, InterruptWatcher& watcher, ProgressBar& bar)
{
    bool allDone = true;
    for (const std::filesystem::path& given : line.files) {
        // An interrupt stops the loop before the next file starts.
        if (watcher.interrupted())
            break;
        const std::string label = printableName(given.string());
        auto job = std::make_shared<engine::FrameExtractionJob>(
            std::filesystem::absolute(given), line.frames,
            line.outputDirectory ? std::optional(std::filesystem::absolute(*line.outputDirectory)) : std::nullopt,
            tools);
        engine::FrameExtractionCallbacks callbacks;
        // Each warning tells what the saved frames hold or lack: printed once they are saved.
        std::vector<engine::FrameWarning> warnings;
        // The lambdas capture locals by reference, which is sound because they are only used
        // inside job->run on this iteration.
        callbacks.onWarning = [&](engine::FrameWarning warning) { warnings.push_back(warning); };
        callbacks.onProgress = [&](std::optional<double> fraction) { bar.update(fraction); };
        bar.begin(printableName(given.filename().string()));
        // Cleared as soon as run returns, so a later signal never reaches a finished job.
        watcher.setCancel([job] { job->cancel(kFramesCancelGraceSeconds); });
        auto published = job->run(callbacks);
        watcher.clearCancel();
        bar.clear();
        // A failed file marks the whole run as failed, and its held warnings are dropped; the next
        // file still runs.
        if (!published) {
            printFramesError(label + ": " + published.error().step + ": " + framesFailureText(published.error(), watcher.interrupted()));
            allDone = false;
            continue;
        }
        for (engine::FrameWarning warning : warnings)
            printFramesError(warningLine(label, oneLine(engine::frameWarningText(warning))));
        std::fputs((printableName(published->directory.string()) + '\n').c_str(), stdout);
        std::fflush(stdout);
    }
    return allDone;
}

} // namespace kestrova::cli
