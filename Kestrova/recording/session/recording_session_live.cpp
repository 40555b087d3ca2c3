// The application's session wired to the live services: the capture layer of the session type
// (X11 capture and source checks, or the desktop's screen-sharing portal), the PulseAudio
// server for microphones, the join with the bundled ffmpeg, the storage probe, and
// the user's preferences store for the settings and the two folder lists.
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/x11_capture_filter.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/portal/recording_capture_backend.h"
#include "Kestrova/recording/session/recording_content_from_x11.h"
#include "Kestrova/recording/recording_folders.h"

#include "presets_model/preferences.h"

#include <algorithm>

namespace kestrova::app {

namespace {

using ContentResult = RecordingSessionEffects::ContentResult;

[[nodiscard]] ContentResult loadContent()
{
    auto connection = X11Connection::open();
    if (!connection)
        return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, connection.error()}));
    auto loaded = loadX11ShareableContent(**connection);
    if (!loaded)
        return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, loaded.error()}));
    // Titles and owning apps too: the chooser names each window by them.
    return recordingShareableContent(*loaded);
}

[[nodiscard]] std::expected<bool, RecordingFailure> sourceAvailable(const RecordingTarget& target, const std::set<std::uint32_t>& excluded)
{
    auto connection = X11Connection::open();
    if (!connection)
        return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, connection.error()}));
    auto content = loadX11ShareableContent(**connection);
    if (!content)
        return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, content.error()}));
    return isX11SourceAvailable(*content, target, excluded);
}

std::vector<RecordingMicrophone> soundServerMicrophones()
{
    return listPulseMicrophones().value_or(std::vector<RecordingMicrophone>{});
}

} // namespace

std::unique_ptr<RecordingSession> RecordingSession::makeDefault(RecordingSessionServices services)
{
    presets::Preferences* store = services.preferences;
    const std::filesystem::path root = recordingRecoveryRoot(services.folders);
    // Threads for the effects that ask the desktop; they go with the session's effects.
    auto threads = std::make_shared<base::OwnedThreads>();
    const auto post = services.postToMain;
    std::shared_ptr<RecordingCaptureBackend> backend = services.captureBackend;
    if (!backend) backend = makeRecordingCaptureBackend(services.folders, services.tools.ffmpeg);
    const bool wayland = backend->displayServer() == RecordingDisplayServer::wayland;

    RecordingSessionEffects effects;
    effects.savePreferences = [store](const RecordingPreferences& preferences) { preferences.store(*store); };
    effects.screenAccess = [backend] { return backend->screenAccess(); };
    if (wayland) {
        // The desktop's own dialog picks the screen or window; it draws the pointer in or not.
        effects.loadShareableContent = [threads, post, backend, store](std::function<void(ContentResult)> done) {
            const bool showsCursor = RecordingPreferences::load(*store).showsCursor;
            threads->start([post, backend, showsCursor, done = std::move(done)] {
                auto content = std::make_shared<ContentResult>(backend->loadShareableContent(showsCursor));
                post([done, content] { done(std::move(*content)); });
            });
        };
        // Only the shared screen or window is on offer; a capture whose grant ended fails itself.
        effects.sourceAvailability = [](const RecordingTarget&, const std::set<std::uint32_t>&) {
            return std::expected<bool, RecordingFailure>(true);
        };
    } else {
        effects.loadShareableContent = [threads, post](std::function<void(ContentResult)> done) {
            threads->start([post, done = std::move(done)] {
                auto content = std::make_shared<ContentResult>(loadContent());
                post([done, content] { done(std::move(*content)); });
            });
        };
        effects.sourceAvailability = sourceAvailable;
    }
    effects.discoverMicrophones = soundServerMicrophones;
    effects.screenScale = [](std::uint32_t) { return std::optional(1.0); }; // X11 points are pixels
    if (services.systemEvents) {
        effects.watchMicrophones = [events = services.systemEvents](std::function<void()> changed) {
            return events->watchMicrophoneRemoval([changed](const std::string&) { changed(); });
        };
    }
    effects.captureFactory = [backend](const RecordingCaptureRequest& request)
        -> std::expected<std::shared_ptr<RecordingCaptureControlling>, RecordingFailure> {
        auto made = backend->makeCapture(request);
        if (!made)
            return std::unexpected(made.error());
        return std::shared_ptr<RecordingCaptureControlling>(std::move(*made));
    };
    effects.finalizeTake = [root, tools = services.tools](const RecordingFiles& take) {
        return take.joinSegments(root, tools, {});
    };
    effects.trashTake = services.trashTake;
    // A reachable sound server is the permission.
    effects.microphoneAccess = [threads, post](std::function<void(bool)> answer) {
        threads->start([post, answer = std::move(answer)] {
            const bool reachable = listPulseMicrophones().has_value();
            post([answer, reachable] { answer(reachable); });
        });
    };
    effects.microphoneAvailable = [](const std::string& uniqueID) {
        return std::ranges::any_of(soundServerMicrophones(), [&](const auto& microphone) { return microphone.uniqueID == uniqueID; });
    };
    effects.storageInterval = 1;
    effects.systemEvents = services.systemEvents;
    effects.storeFolderList = [store](std::string_view key, std::optional<std::vector<std::string>> paths) {
        if (!paths) {
            store->remove(key);
            return;
        }
        presets::PreferenceValue::Array array(paths->begin(), paths->end());
        store->set(std::string(key), std::move(array));
    };
    effects.recordingRoot = root;
    effects.defaultRecordingsFolder = defaultRecordingsFolder(services.folders);
    effects.postToMain = post;

    return std::make_unique<RecordingSession>(std::move(effects), loadInitialState(*store, root));
}

} // namespace kestrova::app
