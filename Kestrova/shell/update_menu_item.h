// The "Check for Updates…" menu command, enabled exactly while a check may start.
#pragma once

class QAction;
class QObject;

namespace kestrova::app {

class UpdaterModel;

// GUI thread only.
class CheckForUpdatesMenuItem {
public:
    CheckForUpdatesMenuItem() = delete;

    // An action titled "Check for Updates…" that calls updater.checkForUpdates; its enabled
    // state follows updater.canCheckForUpdates, also while the menu is open. The updater
    // must outlive the action; the parent owns it.
    static QAction* create(UpdaterModel& updater, QObject* parent);
};

} // namespace kestrova::app
