/*
 * Finds the first sound-settings program installed on the given search path, in a fixed order of
 * preference, and starts it detached. findSoundSettings turns a table entry into a program path
 * and arguments. launchSoundSettings hands that result straight to the detached launcher.
 */
#include "Kestrova/recording/options/sound_settings_program.h"

#include "kestrova_base/processes/program_lookup.h"
#include "kestrova_base/processes/quiet_spawn.h"

#include <array>
#include <string_view>

namespace kestrova::app {

namespace {

struct Candidate {
    std::string_view name;
    std::string_view argument; // empty: none
};

constexpr std::array<Candidate, 4> kCandidates = {{
    {"gnome-control-center", "sound"},
    {"cinnamon-settings", "sound"},
    {"systemsettings", "kcm_pulseaudio"},
    {"pavucontrol", ""},
}};

} // namespace

std::optional<SoundSettingsProgram> findSoundSettings(const std::vector<std::filesystem::path>& searchPath)
{
    for (const Candidate& candidate : kCandidates) {
        std::optional<std::filesystem::path> program = base::findProgram(candidate.name, searchPath);
        if (!program)
            continue;
        SoundSettingsProgram found{.program = std::move(*program)};
        // An empty argument adds nothing to the list, so that program starts on its default page
        // instead of getting an empty argument.
        if (!candidate.argument.empty())
            found.arguments.emplace_back(candidate.argument);
        return found;
    }
    return std::nullopt;
}

base::SysResult<void> launchSoundSettings(const SoundSettingsProgram& settings)
{
    return base::launchDetached(settings.program, settings.arguments);
}

} // namespace kestrova::app
