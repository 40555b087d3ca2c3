#include "Kestrova/finder/core/tool_runner.h"

#include "converter_engine/platform/process_runner.h"
#include "converter_engine/tools.h"
#include "converter_engine/utf8_text_names.h"

namespace kestrova::app {

ToolRunner processToolRunner(double timeoutSeconds)
{
    return [timeoutSeconds](const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) -> std::optional<ToolRun> {
        platform::ProcessRunner runner;
        platform::ProcessRunner::CaptureOptions options;
        options.timeoutSeconds = timeoutSeconds;
        options.captureOutput = true;
        auto result = runner.runCapturing(program, arguments, std::move(options));
        if (!result || result->timedOut || result->wasCancelled || result->outputIncomplete
            || result->stdoutOverflowed || result->exitCode < 0)
            return std::nullopt;
        ToolRun run;
        run.exitCode = result->exitCode;
        if (result->stdoutData && engine::isValidUtf8(*result->stdoutData))
            run.output = *result->stdoutData;
        return run;
    };
}

std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 const std::vector<std::filesystem::path>& searchPath)
{
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const auto& folder : searchPath) {
        if (!folder.is_absolute())
            continue;
        auto candidate = folder / name;
        if (engine::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> splitSearchPath(std::string_view path)
{
    std::vector<std::filesystem::path> folders;
    while (true) {
        const auto colon = path.find(':');
        auto part = path.substr(0, colon);
        if (!part.empty())
            folders.emplace_back(part);
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
    return folders;
}

} // namespace kestrova::app
