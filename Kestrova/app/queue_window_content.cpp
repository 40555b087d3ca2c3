/*
 * Produces the factory the app calls to build the queue window's content. On each call it fills
 * the caller-owned parts with a transcription source and a folder chooser, then makes a
 * ContentView over the app's models and those parts. When the app provides an undo group, the
 * parts' stack joins it and becomes active, and the view's Undo and Redo actions are swapped for
 * the group's.
 */
#include "Kestrova/app/queue_window_content.h"

#include "Kestrova/app/transcription_settings_adapter.h"
#include "Kestrova/shell/content_view.h"

#include <QAction>
#include <QPointer>
#include <QUndoGroup>

namespace kestrova::app {

namespace {

// The window's Undo and Redo follow the group, so an open trim editor's steps are the ones
// Edit ▸ Undo names; the content's own pair, bound to its stack alone, gives way.
void followUndoGroup(QWidget& content, QUndoGroup& group)
{
    const std::pair<const char*, QKeySequence::StandardKey> kinds[] = {{"undoAction", QKeySequence::Undo},
                                                                       {"redoAction", QKeySequence::Redo}};
    for (const auto& [name, key] : kinds) {
        // Deleting any existing action of that name leaves a single one, so MainScene's findChild
        // picks up the group's action; deleting nullptr does nothing when there was none.
        delete content.findChild<QAction*>(QString::fromLatin1(name));
        QAction* action = key == QKeySequence::Undo ? group.createUndoAction(&content) : group.createRedoAction(&content);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        // The shortcut only fires while focus is inside the content widget or its children.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        content.addAction(action);
    }
}

} // namespace

MainWindowContent queueWindowContent(QueueWindowParts& parts, std::function<void()> openSettings)
{
    // parts is captured by reference and must outlive the returned function; each call replaces
    // the previous transcription source and folder chooser, destroying the old ones.
    return [&parts, openSettings = std::move(openSettings)](MainWindowModels& models, QWidget* parent) -> QWidget* {
        // Without a transcription model the settings come from the preferences store instead.
        if (models.transcription)
            parts.transcription = std::make_unique<ModelTranscriptionSettings>(*models.transcription);
        else
            parts.transcription = std::make_unique<UnconfiguredTranscriptionSettings>(models.preferences.store());
        // The QPointer makes the chooser get nullptr instead of a dangling pointer once the parent
        // is gone.
        parts.folders = std::make_unique<QtFolderChooser>(models.presenter, [window = QPointer<QWidget>(parent)] {
            return window ? window->window() : nullptr;
        });
        auto* view = new ContentView(ContentServices{.model = models.queue,
                                               .presets = models.presets,
                                               .preferences = models.preferences,
                                               .transcription = *parts.transcription,
                                               .folderChooser = *parts.folders,
                                               .presenter = models.presenter,
                                               .undoStack = &parts.undo,
                                               .openSettings = openSettings,
                                               .showRecordingPanel = models.showRecordingPanel,
                                               .chooseFileToTrim = models.chooseFileToTrim,
                                               .clipboard = &parts.clipboard,
                                               .quickActionHealth = &models.quickActionHealth},
                               parent);
        if (models.undoGroup) {
            models.undoGroup->addStack(&parts.undo);
            models.undoGroup->setActiveStack(&parts.undo);
            followUndoGroup(*view, *models.undoGroup);
        }
        return view;
    };
}

} // namespace kestrova::app
