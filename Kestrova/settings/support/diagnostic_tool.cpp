/*
 * Runs one system tool under a time limit, with standard error merged into its output, and returns
 * that text only after a clean, complete run. nonEmptyLines then splits such text for the report
 * sections.
 */
#include "Kestrova/settings/support/diagnostic_tool.h"

#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/processes/program_lookup.h"
#include "kestrova_base/text/utf8_text.h"

namespace kestrova::app {

std::optional<std::string> runDiagnosticTool(const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments, bool requireZeroExit,
                                             double timeoutSeconds)
{
    // A tool that is missing or not executable yields nothing before any process is started.
    if (!base::isExecutableFile(executable))
        return std::nullopt;
    base::ProcessRunner runner;
    base::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.captureOutput = true;
    options.mergeStderr = true;
    const auto result = runner.runCapturing(executable, arguments, std::move(options));
    if (!result)
        return std::nullopt;
    // A cut-short capture is dropped whole, whatever the exit status, so partial output never
    // reaches the report.
    if (result->wasCancelled || result->timedOut || result->stdoutOverflowed || result->outputIncomplete)
        return std::nullopt;
    // Without requireZeroExit, a non-zero exit or a signal still returns the output; the journal
    // query relies on this by passing false.
    if (requireZeroExit && (result->killedBySignal || result->exitCode != 0))
        return std::nullopt;
    if (!result->stdoutData || !base::isValidUtf8(*result->stdoutData))
        return std::nullopt;
    return *result->stdoutData;
}

std::vector<std::string> nonEmptyLines(std::string_view text)
{
    std::vector<std::string> lines;
    // For example, "a\n\nb" yields "a" and "b": a last line without a line feed is kept, and a
    // trailing line feed adds nothing.
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (!line.empty())
            lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace kestrova::app
