#include "Kestrova/recording/options/sound_settings_program.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/program_lookup.h"
#include "kestrova_base/processes/sys_process.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>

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
        if (!candidate.argument.empty())
            found.arguments.emplace_back(candidate.argument);
        return found;
    }
    return std::nullopt;
}

platform::SysResult<void> launchSoundSettings(const SoundSettingsProgram& settings)
{
    if (!settings.program.is_absolute())
        return platform::sysFailure("spawn " + settings.program.string(), EINVAL);
    auto nullOutput = platform::openAt(AT_FDCWD, "/dev/null", O_WRONLY);
    if (!nullOutput)
        return std::unexpected(nullOutput.error());
    platform::SpawnRequest request;
    request.executable = settings.program.string();
    request.arguments = settings.arguments;
    request.environment = platform::mergedEnvironment({});
    request.stdoutFd = nullOutput->get();
    request.stderrFd = nullOutput->get();
    request.detached = true;
    auto spawned = platform::spawnProcess(request);
    if (!spawned)
        return std::unexpected(spawned.error());
    return {};
}

} // namespace kestrova::app
