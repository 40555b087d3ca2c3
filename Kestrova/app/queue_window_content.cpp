#include "Kestrova/app/queue_window_content.h"

#include "Kestrova/app/transcription_settings_adapter.h"
#include "Kestrova/shell/content_view.h"

#include <QPointer>

namespace kestrova::app {

MainWindowContent queueWindowContent(QueueWindowParts& parts, std::function<void()> openSettings)
{
    return [&parts, openSettings = std::move(openSettings)](MainWindowModels& models, QWidget* parent) -> QWidget* {
        if (models.transcription)
            parts.transcription = std::make_unique<ModelTranscriptionSettings>(*models.transcription);
        else
            parts.transcription = std::make_unique<UnconfiguredTranscriptionSettings>(models.preferences.store());
        parts.folders = std::make_unique<QtFolderChooser>(models.presenter, [window = QPointer<QWidget>(parent)] {
            return window ? window->window() : nullptr;
        });
        return new ContentView(ContentServices{.model = models.queue,
                                               .presets = models.presets,
                                               .preferences = models.preferences,
                                               .transcription = *parts.transcription,
                                               .folderChooser = *parts.folders,
                                               .presenter = models.presenter,
                                               .undoStack = &parts.undo,
                                               .openSettings = openSettings,
                                               .clipboard = &parts.clipboard,
                                               .quickActionHealth = &models.quickActionHealth},
                               parent);
    };
}

} // namespace kestrova::app
