// A Quick Action descriptor, <root>/share/kestrova/actions/<short>.json, as the file states it:
// the app lists them and the helper looks one up, each with its own rules on top.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::handoff {

// Only a JSON string counts as text: a member that is missing or of another type is absent.
struct ActionDescriptorFile {
    std::optional<std::string> id;
    std::optional<std::string> displayName;
    std::optional<std::string> actionKind; // KestrovaActionKind
    std::optional<std::string> presetID;   // KestrovaPresetID
    bool operator==(const ActionDescriptorFile&) const = default;
};

// <root>/share/kestrova/actions
std::filesystem::path actionsFolder(const std::filesystem::path& root);

// The descriptor at path (relative to dirFd). Nothing when it is missing, a link, not a regular
// file (a FIFO never stalls the read), over 64 KiB, or not a JSON object. Any thread.
std::optional<ActionDescriptorFile> readActionDescriptorFile(int dirFd, const std::string& path);

} // namespace kestrova::handoff
