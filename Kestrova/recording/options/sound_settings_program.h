// The desktop's sound settings, where a refused or missing microphone is put right: the first
// installed of GNOME's, Cinnamon's and KDE's settings on their sound page, then pavucontrol.
// Started on its own, never through a shell. Any thread.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

struct SoundSettingsProgram {
    std::filesystem::path program; // absolute
    std::vector<std::string> arguments;
    bool operator==(const SoundSettingsProgram&) const = default;
};

// The first of the candidates found as an executable file in the folders, in the candidates'
// order; none when no candidate is installed.
std::optional<SoundSettingsProgram> findSoundSettings(const std::vector<std::filesystem::path>& searchPath);

// Starts the program in a session of its own with no output, so it stays open whatever
// happens to us; nothing waits for it.
[[nodiscard]] base::SysResult<void> launchSoundSettings(const SoundSettingsProgram& settings);

} // namespace kestrova::app
