// The application's File, Edit and Help menus, with enabled states that follow what exists
// and what the queue found; an item whose part of the app is missing says so in its tooltip.
#pragma once

#include "Kestrova/app/menu_texts.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;

namespace kestrova::app {

class UpdaterModel;

// An empty command leaves its item disabled: the subsystem behind it is not part of the app.
struct AppMenuCommands {
    std::function<void()> showRecordingPanel;
    std::function<void()> chooseTrimFile;
    // The engine's programs were found; the two File commands need them.
    std::function<bool()> toolsPresent;
    std::function<void()> quit;
    std::function<void()> openSettings;
    std::function<void()> showRecordingGuide;
    // Web pages of the support site, opened without waiting.
    std::function<void(const QUrl& page)> openPage;
    std::function<std::optional<QUrl>()> quickStartPage;
    std::function<std::optional<QUrl>(const QString& subject)> supportContactPage;
    // Copies the support report, then opens the contact page; empty: the page alone.
    std::function<void()> reportProblem;
    UpdaterModel* updater = nullptr;
    // Opens Settings at its About pane; enabled while `aboutAvailable` says the pane exists.
    std::function<void()> showAbout;
    std::function<bool()> aboutAvailable;
    // The window content's own actions, listed in the menus as well; the content keeps
    // their states and shortcuts. Null: the item shows disabled.
    QAction* addVideos = nullptr;
    QAction* undo = nullptr;
    QAction* redo = nullptr;
};

struct AppMenus {
    QMenu* file = nullptr;
    QMenu* edit = nullptr;
    QMenu* help = nullptr;
    QAction* addVideos = nullptr;
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    QAction* recordScreen = nullptr;
    QAction* fileTrim = nullptr;
    QAction* quit = nullptr;
    QAction* settings = nullptr;
    QAction* recordingGuide = nullptr;
    QAction* quickStart = nullptr;
    QAction* contactSupport = nullptr;
    QAction* reportProblem = nullptr;
    QAction* checkForUpdates = nullptr;
    QAction* about = nullptr;
};

// GUI thread. The actions belong to the menus, which belong to `bar`, except the content's.
AppMenus installAppMenus(QMenuBar& bar, AppMenuCommands commands);

} // namespace kestrova::app
