/*
 * Wraps the process runner in a ToolRunner closure that keeps the time-out and reports any
 * incomplete run as absent.
 */
#include "Kestrova/finder/core/tool_runner.h"

#include "converter_engine/tools.h"
#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/processes/process_runner.h"

namespace kestrova::app {

ToolRunner processToolRunner(double timeoutSeconds)
{
    return [timeoutSeconds](const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) -> std::optional<ToolRun> {
        base::ProcessRunner runner;
        base::ProcessRunner::CaptureOptions options;
        options.timeoutSeconds = timeoutSeconds;
        options.captureOutput = true;
        auto result = runner.runCapturing(program, arguments, std::move(options));
        // A failed launch, time-out, cancellation, incomplete or overflowed output, or a negative
        // exit code all give nullopt.
        if (!result || result->timedOut || result->wasCancelled || result->outputIncomplete
            || result->stdoutOverflowed || result->exitCode < 0)
            return std::nullopt;
        ToolRun run;
        run.exitCode = result->exitCode;
        // Output that is not valid UTF-8 is dropped and leaves output empty. The exit code is
        // still reported.
        if (result->stdoutData && base::isValidUtf8(*result->stdoutData))
            run.output = *result->stdoutData;
        return run;
    };
}

} // namespace kestrova::app
