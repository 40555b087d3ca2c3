// The panel that picks one existing file, asynchronous like every panel: the answer comes in a
// callback, never through a nested event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

struct FilePickerRequest {
    std::string title;
    std::string filterName;            // "Videos"
    std::vector<std::string> patterns; // "*.mp4", …; only matching files are offered
    bool operator==(const FilePickerRequest&) const = default;
};

class FilePicker {
public:
    using Done = std::function<void(std::optional<std::filesystem::path> file)>;

    virtual ~FilePicker() = default;
    // GUI thread; returns at once. `done` runs later on the GUI thread, once, with the chosen
    // file (an absolute path) or none when the user cancelled.
    virtual void chooseFile(const FilePickerRequest& request, Done done) = 0;
};

} // namespace kestrova::app
