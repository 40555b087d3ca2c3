// The panels that pick one existing file or where to save one, asynchronous like every panel:
// the answer comes in a callback, never through a nested event loop.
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
    // Where the panel opens: a folder, or for saving a folder and the proposed name. Empty:
    // the home folder.
    std::filesystem::path proposed;
    bool operator==(const FilePickerRequest&) const = default;
};

class FilePicker {
public:
    using Done = std::function<void(std::optional<std::filesystem::path> file)>;

    virtual ~FilePicker() = default;
    // GUI thread; returns at once. `done` runs later on the GUI thread, once, with the chosen
    // file (an absolute path) or none when the user cancelled.
    virtual void chooseFile(const FilePickerRequest& request, Done done) = 0;
    // The same for a file to write: `done` gets the path typed or chosen, which may not exist yet.
    // A path where something already is comes only after the user agreed to replace it.
    virtual void chooseSaveFile(const FilePickerRequest& request, Done done) = 0;
};

} // namespace kestrova::app
