// The whole command-line tool behind its thin main: subcommand dispatch, usage and listings.
#include "kestrova_cli/cli_main.h"

#include "kestrova_cli/cli_commands.h"
#include "kestrova_cli/cli_signals.h"
#include "kestrova_cli/cli_texts.h"

#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/preset.h"
#include "kestrova_base/log/logger.h"
#include "presets_model/preferences.h"
#include "presets_model/preset_resolver.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kestrova::engine::EncoderCapabilityPolicy;
using kestrova::engine::Preset;
using kestrova::presets::PresetResolver;
using kestrova::presets::PreferencesEnvironment;
using kestrova::presets::PreferencesSnapshot;

// The literal behind the view ends in a NUL, as fputs needs.
const char* const kUsage = kestrova::cli::kUsageText.data();

// The conversion subcommands and `tools`; the exit status of the tool.
int runConversionCommand(std::string_view command, int argc, char** argv)
{
    // Before any thread exists, so the signal watcher alone receives SIGINT and SIGTERM.
    kestrova::cli::blockTerminationSignals();
    std::vector<std::string_view> arguments(argv + 2, argv + argc);
    auto line = kestrova::cli::parseCommandLine(command, arguments);
    if (!line) {
        std::fputs((std::string(kestrova::cli::kToolPrefixText) + line.error() + "\n").c_str(), stderr);
        std::fputs(kUsage, stderr);
        return kestrova::cli::kExitUsage;
    }
    return kestrova::cli::runCommandLine(*line);
}

// One field of a line: a tab or line break in a user's preset name must not split it.
std::string field(std::string text)
{
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

int listPresets()
{
    // Hardware H.264 counts as unavailable until the tool probes for it.
    const EncoderCapabilityPolicy policy;
    // The user's overrides and custom presets, read without ever writing the preferences.
    const auto snapshot =
        PreferencesSnapshot::read(kestrova::presets::preferencesFile(PreferencesEnvironment::fromProcess()));
    const PresetResolver stored = PresetResolver::decodeStored(&snapshot);
    std::string text;
    for (const Preset& preset : policy.availablePresets(stored.resolve()))
        text += field(preset.id()) + '\t' + field(preset.displayName()) + '\n';
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return 1;
    return 0;
}

} // namespace

namespace kestrova::cli {

int runKestrova(int argc, char** argv)
{
    kestrova::base::setLogRole("cli");
    // Standard error carries one line per failure; the engine's log lines go to the journal or nowhere.
    kestrova::base::keepLogOffStandardError();
    if (argc < 2) {
        std::fputs((std::string(kToolPrefixText) + std::string(kNoCommandText) + "\n").c_str(), stderr);
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Asked for, the usage is the answer: on standard output, with success.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || (i == 1 && argument == "help"))
            return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::string_view command = argv[1];
    if (command == "presets" && argc == 2)
        return listPresets();
    if (command == "convert" || command == "join" || command == "cut" || command == "audio" || command == "tools"
        || command == "frames")
        return runConversionCommand(command, argc, argv);
    const std::string refusal = command == "presets" ? std::string(kPresetsTakesNoArgumentsText)
                                                     : unknownCommandText(command);
    std::fputs((std::string(kToolPrefixText) + refusal + "\n").c_str(), stderr);
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace kestrova::cli
