#include "KestrovaAction/action_descriptor.h"

#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

namespace kestrova::handoff {

namespace {

bool isShortName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::string> textMember(const nlohmann::json& json, const char* key)
{
    auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::optional<ActionDescriptor> readActionDescriptor(const std::filesystem::path& installRoot, const std::string& id)
{
    std::string_view prefix = kActionIDPrefix;
    if (!id.starts_with(prefix) || !isShortName(std::string_view(id).substr(prefix.size())))
        return std::nullopt;
    auto path = installRoot / "share" / "kestrova" / "actions" / (id.substr(prefix.size()) + ".json");
    auto fd = platform::openAt(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    if (!fd)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = platform::readFd(fd->get(), buffer, sizeof buffer);
        if (!got || text.size() > 65536)
            return std::nullopt;
        if (*got == 0)
            break;
        text.append(buffer, *got);
    }
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || textMember(json, "id") != id)
        return std::nullopt;
    return ActionDescriptor{id, textMember(json, "actionKind"), textMember(json, "presetID")};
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
