// Which Quick Action this run is: <root>/share/kestrova/actions/<short>.json names its
// kind and preset; the helper resolves them to an intake action.
#pragma once

#include "intake_handoff/intake_action.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::handoff {

struct ActionDescriptor {
    std::string id;
    std::optional<std::string> actionKind; // KestrovaActionKind: only when the JSON holds text
    std::optional<std::string> presetID;   // KestrovaPresetID
};

inline constexpr const char* kActionIDPrefix = "com.kestrova.app.action.";

// The descriptor whose file is named after the id's short form and whose "id" matches;
// nothing for an unknown id, a name that could leave the folder, or an unreadable file.
std::optional<ActionDescriptor> readActionDescriptor(const std::filesystem::path& installRoot, const std::string& id);

// Kind absent, empty or "convert" with a preset → convert; "transcribe" without one →
// transcribe; anything else nothing. An empty preset counts as absent.
std::optional<IntakeAction> intakeActionFromPropertyList(const std::optional<std::string>& kind,
                                                         const std::optional<std::string>& presetID);

// Log label: the preset, "action.transcribe", or "none".
std::string actionLabel(const std::optional<IntakeAction>& action);

} // namespace kestrova::handoff
