/*
 * Decides which actions a queue item allows and carries them out. available reads the item's state
 * and which optional services were supplied; run and exportTranscript look the item up again by id
 * and repeat that check before acting, so a press for a row whose state has moved on does nothing.
 * Changes go to QueueModel at once or, after a folder choice or an alert, through a callback that
 * holds a QPointer to the model and acts only if the model still exists.
 */
#include "Kestrova/shell/queue_row_actions.h"

#include "Kestrova/shell/queue_row_content.h"

#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/queue/trim_review.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/ui_string.h"

#include <system_error>

#include <QWidget>

namespace kestrova::app {

// Null when no item has this id; both callers treat null as an item that is gone and return.
const QueueItem* QueueRowActions::find(const QUuid& id) const
{
    return m_services.model.item(id);
}

bool QueueRowActions::available(const QueueItem& item, RowAction action) const
{
    using S = QueueItem::State;
    // Each case returns, so the final return false is reached only for a value outside the
    // enumeration.
    switch (action) {
    case RowAction::fileTrim: return m_services.trimEditor && item.state.is<S::NeedsPreset>();
    case RowAction::cancel: return item.state.is<S::Running>();
    case RowAction::remove: return item.state.is<S::NeedsPreset>() || item.state.is<S::Waiting>();
    case RowAction::removeFromList:
        // Removing an item that holds an unsaved transcript first asks through an alert, so
        // without the alerts service such an item cannot be removed from the list.
        return (item.state.is<S::Done>() || item.state.is<S::Failed>()) &&
               (!item.unsavedTranscript || m_services.alerts);
    case RowAction::showInFileManager: return m_services.revealer && item.state.is<S::Done>();
    case RowAction::copyFramesPath: return m_services.clipboard && item.state.is<S::Done>() && item.framesSummary;
    case RowAction::copyCostDetails: return m_services.clipboard && transcriptionCostTexts(item).has_value();
    case RowAction::saveHeldTranscript:
        // Unavailable while an export is under way, so a second folder choice cannot begin over
        // it.
        return m_services.folderChooser && item.unsavedTranscript && !item.isExportingTranscript;
    case RowAction::revealPartialTranscript:
        return m_services.revealer && item.partialTranscript && item.recoveredTranscriptURL;
    case RowAction::revealExportedTranscript: return m_services.revealer && item.alternateTranscriptURL;
    case RowAction::chooseConversionPreset: return item.state.is<S::Failed>();
    }
    return false;
}

bool QueueRowActions::canExportTranscript(const QueueItem& item) const
{
    return m_services.folderChooser && item.state.is<QueueItem::State::Done>() && item.transcriptExport &&
           !item.isExportingTranscript;
}

void QueueRowActions::exportTranscript(const QUuid& id, TranscriptFormat format)
{
    const QueueItem* item = find(id);
    if (!item || !canExportTranscript(*item))
        return;
    // The chooser answers later: a null guard means the model has gone, and a cancelled choice
    // gives no folder; in either case nothing is exported.
    QPointer<QueueModel> guard(&m_services.model);
    m_services.folderChooser->chooseFolder(std::string(kExportTranscriptFolderMessage), std::nullopt,
                                           [guard, id, format](std::optional<std::filesystem::path> folder) {
                                               if (guard && folder)
                                                   guard->exportTranscript(id, format, *folder);
                                           });
}

void QueueRowActions::run(const QUuid& id, RowAction action)
{
    const QueueItem* item = find(id);
    // The action is checked again here because the button may have been drawn for an earlier state
    // of the item.
    if (!item || !available(*item, action))
        return;
    QueueModel& model = m_services.model;
    switch (action) {
    case RowAction::fileTrim: {
        TrimEditorRequest request;
        // The editor request gets an id of its own; the item it edits is named by itemID.
        request.id = newQueueID();
        request.source = item->source;
        request.itemID = item->id;
        request.initialTrim = item->pendingTrim;
        request.initialClips = item->pendingClips;
        request.initialMode = item->pendingClipMode;
        request.batchTrim = model.batchTrim();
        request.batchStartText = model.trimStart();
        request.batchEndText = model.trimEnd();
        model.setTrimEditorRequest(std::move(request));
        return;
    }
    case RowAction::cancel:
    // Both end in removeItem, but available lets cancel through only while running and remove only
    // while the item needs a preset or is waiting.
    case RowAction::remove:
        // A running job is cancelled and its row stays until the job has ended.
        model.removeItem(id);
        return;
    case RowAction::removeFromList: {
        // With no unsaved transcript the item is dropped at once; otherwise the alert's answer
        // decides.
        if (!item->unsavedTranscript) {
            model.discardTranscript(id, true);
            return;
        }
        AlertRequest request;
        request.title = uiString(kDiscardTranscriptTitle);
        request.informativeText = uiString(kDiscardTranscriptText);
        request.buttons = {uiString(kKeepTranscriptTitle), uiString(kDiscardTranscriptButtonTitle)};
        request.style = AlertStyle::warning;
        QPointer<QueueModel> guard(&model);
        m_services.alerts->showAlert(m_services.window, request, [guard, id](int response) {
            // Only the second button discards; closing the alert keeps the text.
            if (guard && response == kAlertFirstButtonResponse + 1)
                guard->discardTranscript(id, true);
        });
        return;
    }
    case RowAction::showInFileManager: {
        // available allows this only for Done items, so std::get finds the Done case and does not
        // throw.
        const auto& output = std::get<QueueItem::State::Done>(item->state.value).output;
        std::error_code error;
        // A frames folder is opened; a file is selected in its folder.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(output, error)))
            m_services.revealer->openFolder(output);
        else
            m_services.revealer->revealFile(output);
        return;
    }
    case RowAction::copyFramesPath:
        m_services.clipboard->setText(
            pathText(std::get<QueueItem::State::Done>(item->state.value).output));
        return;
    case RowAction::copyCostDetails:
        // The cost texts are computed again rather than taken from available; if there are none by
        // now, nothing is copied.
        if (const auto cost = transcriptionCostTexts(*item))
            m_services.clipboard->setText(QString::fromStdString(cost->summary + "\n\n" + cost->details));
        return;
    case RowAction::saveHeldTranscript: {
        QPointer<QueueModel> guard(&model);
        m_services.folderChooser->chooseFolder(std::string(kSaveRecoveredTranscriptFolderMessage), std::nullopt,
                                               [guard, id](std::optional<std::filesystem::path> folder) {
                                                   if (guard && folder)
                                                       guard->saveTranscript(id, *folder);
                                               });
        return;
    }
    case RowAction::revealPartialTranscript: m_services.revealer->revealFile(*item->recoveredTranscriptURL); return;
    case RowAction::revealExportedTranscript: m_services.revealer->revealFile(*item->alternateTranscriptURL); return;
    case RowAction::chooseConversionPreset: model.keepTrimForConversion(id, std::nullopt); return;
    }
}

} // namespace kestrova::app
