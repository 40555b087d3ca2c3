/*
 * Reads one Quick Action descriptor into an ActionDescriptorFile. The file is read with a size cap
 * and with a final symbolic link refused, then parsed as bounded JSON, and each of the four string
 * members is picked out on its own.
 */
#include "intake_handoff/action_descriptor_file.h"

#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::handoff {

namespace {

// The same 64 KiB cap bounds both the file read and the JSON parse.
constexpr std::size_t kMaxDescriptorBytes = 64 * 1024;

std::optional<std::string> textMember(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    // A member that is a number, null, array or object gives nullopt just as a missing one does,
    // so a field is present only when it is a JSON string.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::filesystem::path actionsFolder(const std::filesystem::path& root)
{
    return root / "share" / "kestrova" / "actions";
}

std::optional<ActionDescriptorFile> readActionDescriptorFile(int dirFd, const std::string& path)
{
    auto text = base::readRegularFile(dirFd, path, kMaxDescriptorBytes, base::FinalLinkRead::refuse);
    if (!text)
        return std::nullopt;
    // A failed bounded parse is turned into a discarded value, so the single check below rejects
    // it as well as any parsed value that is not an object.
    auto json = base::parseBoundedJson(*text, {.maxBytes = kMaxDescriptorBytes, .maxDepth = 8})
                    .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return ActionDescriptorFile{textMember(json, "id"), textMember(json, "displayName"), textMember(json, "actionKind"),
                                textMember(json, "presetID")};
}

} // namespace kestrova::handoff
