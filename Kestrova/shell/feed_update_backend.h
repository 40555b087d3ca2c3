// The notify-only updater: reads a small JSON feed over HTTPS and, when it names a newer
// release, offers its download page. It never downloads or runs anything.
#pragma once

#include "Kestrova/shell/update_backend.h"
#include "Kestrova/shell/update_feed.h"
#include "Kestrova/shell/update_feed_fetch.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::app {

class MainExecutor;

inline constexpr std::string_view kAutomaticUpdateChecksKey = "updates.automaticChecks.v1";

// GUI thread only, apart from the fetch, which runs on a thread the backend owns and whose
// result comes back through the MainExecutor. Destroying the backend cancels a running fetch
// and waits for its thread.
class FeedUpdateBackend final : public UpdateBackend {
    Q_OBJECT
public:
    struct Settings {
        std::string feedUrl;
        bool startNow = false; // "not started": never checks, cannot check
        std::string currentVersion;
    };

    // How the app shows "Kestrova X is available (you have Y)." (asynchronously, through its
    // modal presenter); without one a newer release is only logged.
    using AlertPresenter = std::function<void(const UpdateAvailableAlert& alert)>;

    // `preferences` may be null: the automatic-check flag then lives in memory only. The
    // delegate, the preferences and the executor must outlive the backend.
    FeedUpdateBackend(Settings settings, UpdaterDelegate& delegate, presets::Preferences* preferences,
                      MainExecutor& executor, QObject* parent = nullptr);
    // Tests: trusts another CA and routes the feed's host to a local server.
    FeedUpdateBackend(Settings settings, UpdaterDelegate& delegate, presets::Preferences* preferences,
                      MainExecutor& executor, UpdateFeedTestTransport transport, QObject* parent = nullptr);
    ~FeedUpdateBackend() override;

    // The running bundle's settings: the build-time feed URL, the bundle's version and build,
    // started only when updateFeedShouldStart allows.
    static Settings settingsForMainBundle();

    void setAlertPresenter(AlertPresenter presenter) { m_presenter = std::move(presenter); }

    bool isStarted() const override { return m_settings.startNow; }
    bool canCheckForUpdates() const override { return m_settings.startNow && !m_checking; }
    bool automaticallyChecksForUpdates() const override { return m_automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    void checkForUpdates() override;

private:
    struct Alive {};
    FeedUpdateBackend(Settings settings, UpdaterDelegate& delegate, presets::Preferences* preferences,
                      MainExecutor& executor, std::optional<UpdateFeedTestTransport> transport, QObject* parent);
    void startCheck();
    void finishCheck(const std::expected<std::string, UpdateError>& fetched);
    void armSchedule();

    const Settings m_settings;
    UpdaterDelegate& m_delegate;
    presets::Preferences* m_preferences;
    MainExecutor& m_executor;
    const std::optional<UpdateFeedTestTransport> m_transport;
    AlertPresenter m_presenter;
    bool m_automatic = false;
    bool m_checking = false;
    QTimer m_schedule;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>();
    base::OwnedThread m_fetch; // last: stopped and joined first
};

} // namespace kestrova::app
