// Prints, one per line, the ffmpeg arguments the engine uses to convert <source> into
// <output> with a built-in MP4 or WebM preset, so that bench/convert_overhead.sh can time
// the bare ffmpeg command against the tool.
#include "converter_engine/audio_plan.h"
#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/preset.h"
#include "kestrova_base/threads/cancel_token.h"
#include "converter_engine/tools.h"

#include <cstdio>
#include <string>

using namespace kestrova::engine;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: bench_convert_arguments <preset-id> <source> <output>\n", stderr);
        return 2;
    }
    const std::string presetId = argv[1];
    const Preset* preset = nullptr;
    for (const Preset& candidate : Preset::builtIns())
        if (candidate.id() == presetId)
            preset = &candidate;
    if (!preset || preset->options().format.isGif()) {
        std::fputs("bench_convert_arguments: an MP4 or WebM built-in preset is needed\n", stderr);
        return 2;
    }
    // build/bench counts as a folder of the build tree's root, whose helpers folder it uses.
    auto tools = Tools::locate();
    if (!tools) {
        std::fputs((tools.error().description() + "\n").c_str(), stderr);
        return 1;
    }
    auto info = MediaProbe::probeCancellable(argv[2], tools->ffprobe, kestrova::base::CancelToken{}, 30, false,
                                             MediaInputPolicy::unrestricted);
    if (!info) {
        std::fputs(("bench_convert_arguments: " + info.error().userMessage() + "\n").c_str(), stderr);
        return 1;
    }
    const ConversionOptions& options = preset->options();
    const AudioPlan audio = AudioPlan::forSource(info->hasAudio, info->audioCodec);
    const ArgumentList arguments =
        options.format.kind() == OutputFormat::Kind::webm
            ? FFmpegCommandBuilder::webmArguments(argv[2], argv[3], options, audio, std::nullopt, info->videoCodec)
            : FFmpegCommandBuilder::mp4Arguments({.input = argv[2],
                                                  .output = argv[3],
                                                  .options = options,
                                                  .audioPlan = audio,
                                                  .sourceVideoCodec = info->videoCodec});
    for (const std::string& argument : arguments)
        std::fputs((argument + "\n").c_str(), stdout);
    return 0;
}
