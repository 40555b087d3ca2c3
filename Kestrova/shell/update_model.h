// The update wrapper the interface binds to: mirrors the updater's two flags and starts a
// user-initiated check.
#pragma once

#include "Kestrova/shell/update_backend.h"
#include "Kestrova/shell/update_feed.h"

#include <QObject>

#include <functional>
#include <memory>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::app {

class UpdaterLogDelegate;

// GUI thread only. The flags follow the updater's reports; a value that arrives from the
// updater is only mirrored, never written back.
class UpdaterModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)

public:
    // Creates the updater given the delegate it must report to; the delegate outlives it.
    using BackendFactory = std::function<std::unique_ptr<UpdateBackend>(UpdaterDelegate& delegate)>;

    explicit UpdaterModel(const BackendFactory& makeController, QObject* parent = nullptr);
    ~UpdaterModel() override;

    // The process's instance, created on first use with the feed updater of the running
    // bundle. Its automatic-check flag is stored in the preferences given to
    // useSharedPreferences() before that first use, else kept in memory only.
    static UpdaterModel& shared();
    static void useSharedPreferences(presets::Preferences* preferences);
    // How the shared feed updater shows "Kestrova X is available (you have Y)."; the app
    // sets it to an alert of its modal presenter. Applies to the instance at once if it exists.
    using AlertPresenter = std::function<void(const UpdateAvailableAlert& alert)>;
    static void useSharedAlertPresenter(AlertPresenter presenter);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    // The About pane's toggle: writes the updater's flag only when it differs.
    void setAutomaticallyChecksForUpdates(bool enabled);

    // Logs "update check initiated by user" and asks the updater to check.
    void checkForUpdates();

    UpdateBackend& controller() { return *m_controller; }

signals:
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);

private:
    void mirrorCanCheckForUpdates(bool value);
    void mirrorAutomaticallyChecksForUpdates(bool value);

    bool m_canCheckForUpdates = false;
    bool m_automaticallyChecksForUpdates = false;
    // Declared before the controller so that it outlives it.
    std::unique_ptr<UpdaterLogDelegate> m_logDelegate;
    std::unique_ptr<UpdateBackend> m_controller;
};

} // namespace kestrova::app
