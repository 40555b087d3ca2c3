// The application's folder-choice panel, asynchronous: callers get the answer in a callback
// and never wait in a nested event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::app {

class FolderChooser {
public:
    using Done = std::function<void(std::optional<std::filesystem::path> folder)>;

    virtual ~FolderChooser() = default;
    // GUI thread; returns at once. Shows `message` on a panel that picks exactly one folder
    // (new folders can be made in it), starting in `startFolder` when given. `done` runs later
    // on the GUI thread, once, with the chosen folder or none when the user cancelled.
    virtual void chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& startFolder,
                              Done done) = 0;
};

} // namespace kestrova::app
