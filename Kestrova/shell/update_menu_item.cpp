/*
 * Builds the Check for Updates action and ties its enabled state and its trigger to the updater
 * model.
 */
#include "Kestrova/shell/update_menu_item.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/update_model.h"
#include "Kestrova/shell/update_texts.h"

#include <QAction>

namespace kestrova::app {

QAction* CheckForUpdatesMenuItem::create(UpdaterModel& updater, QObject* parent)
{
    auto* action = new QAction(uiString(kCheckForUpdatesTitle), parent);
    action->setObjectName(QStringLiteral("checkForUpdates"));
    action->setEnabled(updater.canCheckForUpdates());
    // Connected after the initial setEnabled, so every later flag change keeps the action in step.
    QObject::connect(&updater, &UpdaterModel::canCheckForUpdatesChanged, action, &QAction::setEnabled);
    // The updater is the connection's context, so Qt drops this lambda if the updater is destroyed
    // first.
    QObject::connect(action, &QAction::triggered, &updater, [&updater] {
        // A shortcut or a stale menu may still fire; the flag decides.
        if (updater.canCheckForUpdates())
            updater.checkForUpdates();
    });
    return action;
}

} // namespace kestrova::app
