#include "converter_engine/fast_cut_check.h"

#include "converter_engine/fast_cut.h"
#include "converter_engine/tool_path_argument.h"

#include <thread>

namespace kestrova::engine::FastCut {

std::vector<std::string> boundaryCheckArguments(const std::filesystem::path& file)
{
    const std::string input = toolPathArgument(file);
    std::vector<std::string> arguments{"-nostdin", "-v", "error", "-xerror", "-abort_on", "empty_output_stream"};
    // Decoder options belong to the input they precede, so each input names its own.
    for (const auto& options : {boundaryDecodeOptions(), lastSecondDecodeOptions()}) {
        arguments.insert(arguments.end(), {"-err_detect", "explode"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-i", input});
    }
    arguments.insert(arguments.end(), {"-progress", "pipe:1"});
    for (const char* stream : {"0:V:0", "1:V:0"})
        arguments.insert(arguments.end(), {"-t", "1", "-map", stream, "-an", "-f", "null", "-"});
    return arguments;
}

BoundaryDecodes boundaryDecodesFor(const std::optional<base::CpuLoad>& load)
{
    // NOTE: two decodes, the read-back's probe and our own thread: with three cores to spare the
    // extra start-up costs no time. Under load it would wait for a core like everything else.
    constexpr double kIdleCoresForApart = 3;
    return load && load->idleCores() >= kIdleCoresForApart ? BoundaryDecodes::apart : BoundaryDecodes::together;
}

BoundaryVerdicts checkBoundaries(JobSteps& steps, const std::filesystem::path& file, BoundaryDecodes how)
{
    if (how == BoundaryDecodes::together) {
        auto both = steps.runStep("verify", steps.tools().ffmpeg, boundaryCheckArguments(file),
                                  {.timeoutSeconds = JobSteps::kBoundaryDecodeTimeoutSeconds});
        if (both && *both && **both >= 1)
            return {};
        if (!both && both.error().wasCancelled)
            return {std::unexpected(std::move(both.error())), {}};
    }
    // ffmpeg's errors do not say reliably which input they came from (both are the same file).
    BoundaryVerdicts verdicts;
    {
        std::jthread firstDecode(
            [&] { verdicts.first = steps.verifyBoundaryDecode(boundaryDecodeOptions(), {"-t", "1"}, file); });
        verdicts.last = steps.verifyBoundaryDecode(lastSecondDecodeOptions(), {"-t", "1"}, file);
    }
    return verdicts;
}

} // namespace kestrova::engine::FastCut
