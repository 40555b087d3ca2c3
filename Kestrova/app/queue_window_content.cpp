#include "Kestrova/app/queue_window_content.h"

#include "Kestrova/app/stored_transcription_settings.h"
#include "Kestrova/openrouter/keyring/keychain_openrouter_key_store.h"
#include "Kestrova/shell/content_view.h"

#include <QPointer>

namespace kestrova::app {

MainWindowContent queueWindowContent(QueueWindowParts& parts, std::function<void()> openSettings)
{
    return [&parts, openSettings = std::move(openSettings)](MainWindowModels& models, QWidget* parent) -> QWidget* {
        parts.transcription = std::make_unique<StoredTranscriptionSettings>(
            models.preferences.store(), std::make_shared<openrouter::KeychainOpenRouterKeyStore>());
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
