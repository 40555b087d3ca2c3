// The install this program belongs to: <root>/bin/kestrova-app and
// <root>/libexec/kestrova/kestrova-action, the only peers each side of the handoff accepts.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrova::handoff {

// The root of an executable installed at <root>/bin/<name> or <root>/libexec/kestrova/<name>;
// nothing for any other place.
std::optional<std::filesystem::path> installRootOf(const std::filesystem::path& executablePath);
// The running program's root, from /proc/self/exe.
std::optional<std::filesystem::path> currentInstallRoot();

std::filesystem::path helpersFolder(const std::filesystem::path& root);      // <root>/libexec/kestrova
std::filesystem::path actionHelperPath(const std::filesystem::path& root);   // …/kestrova-action
std::filesystem::path applicationPath(const std::filesystem::path& root);    // <root>/bin/kestrova-app

inline constexpr const char* kActionHelperName = "kestrova-action";

} // namespace kestrova::handoff
