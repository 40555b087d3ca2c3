// kestrova-app: the desktop application.
#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/queue/qt_folder_chooser.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/clipboard.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/shell/shell_application.h"
#include "Kestrova/shell/transcription_settings_source.h"

#include "converter_engine/platform/logger.h"

#include <QApplication>
#include <QPointer>
#include <QUndoStack>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    kestrova::platform::setLogRole("gui");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setDesktopFileName(QStringLiteral("com.kestrova.app"));
    kestrova::app::ShellApplication shell({});
    shell.addSettingsPane(kestrova::app::presetsSettingsPane(shell.presetStore(), shell.preferences(), shell.screen()));

    // The main window's content on the queue; it goes before the queue it shows.
    using namespace kestrova::app;
    QueueCollaborators collaborators = QueueCollaborators::standard();
    collaborators.usePresetStore(shell.presetStore().store());
    collaborators.useOutputPreferences(shell.preferences().store());
    collaborators.mainExecutor = std::make_shared<QtMainExecutor>();
    QueueModel queue(kestrova::engine::Tools::bundledInMainBundle(), std::move(collaborators));
    UnconfiguredTranscriptionSettings transcription(shell.preferences().store());
    QtFolderChooser folders;
    QUndoStack undo;
    QtClipboard clipboard;
    QPointer<QWidget> content;
    shell.setMainContent([&](QWidget* window) {
        content = new ContentView(ContentServices{.model = queue,
                                                  .presets = shell.presetStore(),
                                                  .preferences = shell.preferences(),
                                                  .transcription = transcription,
                                                  .folderChooser = folders,
                                                  .presenter = shell.presenter(),
                                                  .undoStack = &undo,
                                                  .openSettings = [&shell] { shell.openSettings(); },
                                                  .clipboard = &clipboard,
                                                  .quickActionHealth = &QuickActionHealthModel::shared()},
                                  window);
        return content.data();
    });
    shell.start(QApplication::arguments().mid(1));
    const int status = QApplication::exec();
    delete content.data();
    return status;
}
