// The queue window's content as the application shows it, for main and for window tests.
#pragma once

#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/kit/qt_folder_chooser.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/shell/transcription_settings_source.h"

#include <QUndoStack>

#include <functional>
#include <memory>

namespace kestrova::app {

// What the content uses besides the app's models. GUI thread; it must outlive the app.
struct QueueWindowParts {
    std::unique_ptr<TranscriptionSettingsSource> transcription;
    std::unique_ptr<QtFolderChooser> folders; // made with the content, over its window
    QtClipboard clipboard;
    QUndoStack undo;
};

// `openSettings` opens the Settings window (the app's, once it exists).
MainWindowContent queueWindowContent(QueueWindowParts& parts, std::function<void()> openSettings);

} // namespace kestrova::app
