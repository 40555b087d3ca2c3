// What the recording toolbar's audio controls, options menu, options sheet and sound-settings
// button are given: the session they drive and the desktop services they call. Copied into
// each view; the pointers outlive the views. GUI thread.
#pragma once

#include "Kestrova/recording/options/sound_settings_program.h"
#include "Kestrova/recording/recording_session_controlling.h"

#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/processes/program_lookup.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

class Clipboard;
class FolderChooser;
class LivePreferences;
class ModalPresenter;

struct RecordingOptionsServices {
    RecordingSessionControlling* session = nullptr;
    const LivePreferences* preferences = nullptr; // the "uiScale" preference
    base::UserFolders folders;                // where the default recordings folder lies
    FolderChooser* folderChooser = nullptr;       // required: the recording folder and recovery pickers
    ModalPresenter* presenter = nullptr;          // required: the options sheet is shown through it
    Clipboard* clipboard = nullptr;               // required
    // The recording guide's text. Without it the guide and its copy are disabled, like the
    // toolbar's guide button.
    std::function<std::string()> guideText;
    // Brings up the Settings window once its pane is chosen; without it the item is disabled.
    std::function<void()> openSettings;
    // The panel controller's, run before the sound settings open; may be empty.
    std::function<void()> lowerForSystemPermission;
    // Whether sound can be recorded: later, on the GUI thread, none when it can, else why not.
    // Empty: it can.
    std::function<void(std::function<void(std::optional<std::string> unavailable)>)> checkSound;
    // Where the sound settings are looked for, asked each time the button is drawn or pressed.
    std::function<std::vector<std::filesystem::path>()> searchPath = base::processSearchPath;
};

} // namespace kestrova::app
