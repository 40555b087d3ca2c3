/*
 * Reads a Quick Action's descriptor file, turns its kind and preset into an intake action, and
 * names that action for logs. The id's short form must be 1 to 64 letters, digits, hyphens or
 * underscores, so it cannot name a file outside the actions folder.
 */
#include "KestrovaAction/action_descriptor.h"

#include "intake_handoff/action_descriptor_file.h"

#include <fcntl.h>

namespace kestrova::handoff {

namespace {

bool isShortName(std::string_view name)
{
    // Only ASCII letters, digits, '-' and '_' pass, so '.', '/' and anything else that could
    // change the path are refused.
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::optional<ActionDescriptor> readActionDescriptor(const std::filesystem::path& installRoot, const std::string& id)
{
    std::string_view prefix = kActionIDPrefix;
    if (!id.starts_with(prefix) || !isShortName(std::string_view(id).substr(prefix.size())))
        return std::nullopt;
    const auto path = actionsFolder(installRoot) / (id.substr(prefix.size()) + ".json");
    auto file = readActionDescriptorFile(AT_FDCWD, path.string());
    // The file's own id must equal the requested one, so a file copied or renamed into the folder
    // is not used under another name.
    if (!file || file->id != id)
        return std::nullopt;
    return ActionDescriptor{id, file->actionKind, file->presetID};
}

std::optional<IntakeAction> intakeActionFromPropertyList(const std::optional<std::string>& kind,
                                                         const std::optional<std::string>& presetID)
{
    std::optional<std::string> preset = presetID && !presetID->empty() ? presetID : std::nullopt;
    if (!kind || kind->empty() || *kind == "convert")
        return preset ? std::optional(IntakeAction::convert(*preset)) : std::nullopt;
    if (*kind == "transcribe")
        return preset ? std::nullopt : std::optional(IntakeAction::transcribe());
    return std::nullopt;
}

std::string actionLabel(const std::optional<IntakeAction>& action)
{
    if (!action)
        return "none";
    return action->kind() == IntakeActionKind::transcribe ? "action.transcribe" : action->presetID();
}

} // namespace kestrova::handoff
