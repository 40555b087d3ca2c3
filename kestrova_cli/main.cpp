// kestrova: the command-line front of the conversion engine.
#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/preset.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using kestrova::engine::EncoderCapabilityPolicy;
using kestrova::engine::Preset;

// A shorter usage than kUsageText, naming only the presets command.
constexpr const char* kUsage =
    "usage: kestrova <command> [options] [files]\n"
    "commands:\n"
    "  presets    list the presets this computer can use (id, tab, name)\n";

// Writes one line per preset the default policy allows, with the id and display name separated by
// a tab. It returns 1 when writing or flushing standard output fails, so that failure shows in the
// exit status.
int listPresets()
{
    // Hardware H.264 counts as unavailable until the tool probes for it.
    const EncoderCapabilityPolicy policy;
    std::string text;
    for (const Preset& preset : policy.availablePresets(Preset::builtIns()))
        text += preset.id() + '\t' + preset.displayName() + '\n';
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Every refusal of the command line exits with 2, while listPresets gives 0 or 1.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    if (command == "presets" && argc == 2)
        return listPresets();
    // "presets" with extra arguments reaches here and is refused.
    if (command == "presets")
        std::fputs("kestrova: presets takes no arguments\n", stderr);
    else
        std::fprintf(stderr, "kestrova: unknown command '%s'\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
}
