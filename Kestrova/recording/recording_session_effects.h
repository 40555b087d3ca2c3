// What a recording session asks of the desktop and the disk, as injected functions, and what
// the application's own session is built from.
#pragma once

#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_status_texts.h"
#include "Kestrova/recording/recording_system_events.h"
#include "Kestrova/recording/storage/recording_storage_probe.h"
#include "Kestrova/recording/storage/recording_storage_status.h"
#include "Kestrova/recording/takes/recording_files.h"

#include "converter_engine/tools.h"
#include "kestrova_base/files/user_folders.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::app {

class RecordingCaptureBackend;

// Whether this desktop lets the program see the screen.
enum class RecordingScreenAccess {
    granted,
    declined,    // the desktop's screen-sharing dialog was refused or dismissed
    unavailable, // neither an X11 session nor a screen-sharing portal
};

inline constexpr std::string_view kUnfinishedTakesKey = "screenRecording.unfinishedTakes";
inline constexpr std::string_view kCleanupDirectoriesKey = "screenRecording.cleanupDirectories";

// What the session asks of the desktop and the disk. Unless a line says otherwise a function is
// called on the GUI thread and calls back there; the blocking ones run on threads the session
// owns.
struct RecordingSessionEffects {
    using ContentResult = std::expected<RecordingShareableContent, RecordingFailure>;
    template <typename T>
    using Result = std::expected<T, RecordingFailure>;
    using StorageCompletion = std::function<void(RecordingStorageStatus)>;

    // Stores the preferences at once; cannot fail visibly.
    std::function<void(const RecordingPreferences&)> savePreferences;
    std::function<RecordingScreenAccess()> screenAccess;
    // Calls the completion exactly once, later, with the displays and windows on offer.
    std::function<void(std::function<void(ContentResult)>)> loadShareableContent;
    // The audio inputs a user can choose, in the sound server's order.
    std::function<std::vector<RecordingMicrophone>()> discoverMicrophones;
    RecordingScreenScale screenScale;
    // Calls `changed` whenever an audio input appears or goes, until the handle is released.
    std::function<std::shared_ptr<void>(std::function<void()> changed)> watchMicrophones;

    // Blocking, on the session's threads: a new capture for one segment, not started yet.
    std::function<Result<std::shared_ptr<RecordingCaptureControlling>>(const RecordingCaptureRequest&)> captureFactory;
    // Blocking: joins and publishes a take; the lease the take carries is checked to still
    // hold its folder first, and one that does not fails as the recording in use.
    std::function<Result<JoinResult>(const RecordingFiles&)> finalizeTake;
    // Blocking: moves one file or folder to the Trash.
    std::function<Result<void>(const std::filesystem::path&)> trashTake;
    // Blocking: whether the target's window or app is still on offer.
    std::function<Result<bool>(const RecordingTarget&, const std::set<std::uint32_t>& excludedWindowIDs)>
        sourceAvailability;
    // Asks for microphone access; the completion gets whether it is granted. Empty: granted.
    std::function<void(std::function<void(bool granted)>)> microphoneAccess;
    // Whether an audio input with this unique ID is connected.
    std::function<bool(const std::string& uniqueID)> microphoneAvailable;
    // Free space and volume of a folder, answered exactly once. Empty: a storage probe with its
    // 2-second limit over the volume reader.
    std::function<void(const std::filesystem::path& folder, bool createDirectory, StorageCompletion)> storageCheck;
    double storageInterval = 1; // seconds between two checks while recording
    // Sleep, the recorded app's exit, a lost audio input or display.
    std::shared_ptr<RecordingSystemEvents> systemEvents;
    // Stores a folder list under its key; nullopt removes the key. Cannot fail visibly.
    std::function<void(std::string_view key, std::optional<std::vector<std::string>> paths)> storeFolderList;

    // Where take folders are made, and where recordings go when the preferences name no folder.
    std::filesystem::path recordingRoot;
    std::filesystem::path defaultRecordingsFolder;

    // Any thread: runs the call later on the GUI thread, in posting order.
    std::function<void(std::function<void()>)> postToMain;
    // Calls `fire` on another thread after the delay; the result cancels it. Empty: the
    // process's timer thread.
    RecordingStorageProbe::Schedule schedule;
};

// What the application's session is built from; makeDefault wires every other effect to its
// live version.
struct RecordingSessionServices {
    presets::Preferences* preferences = nullptr; // the user's store; outlives the session
    base::UserFolders folders;
    engine::Tools tools;                          // ffmpeg for the captures and the join
    std::function<void(std::function<void()>)> postToMain;
    std::shared_ptr<RecordingSystemEvents> systemEvents;
    // Blocking: moves one file or folder to the Trash (the application's own trash call).
    std::function<std::expected<void, RecordingFailure>(const std::filesystem::path&)> trashTake;
    // The X11 or screen-sharing portal layer the session records with; absent: the one the
    // process's session type picks.
    std::shared_ptr<RecordingCaptureBackend> captureBackend;
};

} // namespace kestrova::app
