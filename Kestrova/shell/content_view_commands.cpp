// What the window's controls start: choosing an action, converting (with the transcription
// checks first), dropped and imported files, a file trim applied from the editor, and the dialog
// of a batch held for confirmation.
#include "Kestrova/shell/content_view.h"

#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/button_text.h"
#include "Kestrova/kit/file_panel.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/flow_layout.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/local_file_url.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/tab_order.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/intake_identification.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/pending_intake.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_texts.h"
#include "Kestrova/shell/transcription_settings_source.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <filesystem>

namespace kestrova::app {

// A disabled catalog entry selects nothing: it posts the no-usable-model notice and sends the user
// to the transcription pane. Clicking the chip that is already selected clears the selection, so
// chips toggle.
void ContentView::chooseAction(const ActionDescriptor& d)
{
    QueueModel& model = m_services.model;
    if (d.disabledReason) {
        model.noteNoUsableTranscriptionModel();
        openSettingsAt(SettingsTab::transcription);
        return;
    }
    if (model.selectedActionID() && *model.selectedActionID() == d.id) {
        model.setSelectedActionID(std::nullopt);
        return;
    }
    model.setSelectedActionID(d.id);
    // The selection is read back from the model after setting it, and the no-resolvable-action
    // notice is cleared only when that selection maps to a job kind.
    const auto& selected = model.selectedActionID();
    if (selected && model.jobKind(*selected))
        model.clearIntakeNotice(kNoResolvableActionNotice);
}

// The clip-list check runs before anything else and stops the whole conversion when it fails.
// Non-transcription actions convert straight away; only Transcribe goes through the preflight.
void ContentView::startConversion()
{
    QueueModel& model = m_services.model;
    if (!model.checkClipListsHavePreset())
        return;
    const auto& selected = model.selectedActionID();
    if (!selected || !selected->is<ActionID::Transcribe>()) {
        model.convertStaged();
        return;
    }
    TranscriptionSettingsSource& transcription = m_services.transcription;
    // Without tools only `toolsPresent` is set to false, and the preflight decides from that while
    // the other inputs keep their defaults.
    PreflightInputs inputs{.toolsPresent = model.tools().has_value()};
    if (inputs.toolsPresent) {
        inputs.resolution = transcription.activeResolution();
        const auto modelID = resolvedModelID(inputs.resolution);
        inputs.keyPresence = transcription.refreshKeyPresence();
        // No resolved model ID means no route is looked up.
        inputs.route = modelID ? transcription.route(*modelID) : std::nullopt;
        inputs.audioConsentVersion = transcription.consentVersion(kAudioUploadConsentKey);
        inputs.videoConsentVersion = transcription.consentVersion(kVideoUploadConsentKey);
        inputs.vocabularyProblem = transcription.vocabularyProblem(transcription.effectiveOptions()).has_value();
    }
    const PreflightOutcome outcome = transcriptionPreflight(inputs);
    // `convert` and `stopSilently` return from inside the switch. Every other outcome posts its
    // notice, breaks out and reaches the Settings call below.
    switch (outcome) {
    case PreflightOutcome::convert: model.convertStaged(); return;
    case PreflightOutcome::stopSilently: return;
    case PreflightOutcome::noUsableModel: model.noteNoUsableTranscriptionModel(); break;
    case PreflightOutcome::missingKey: model.noteMissingTranscriptionKey(); break;
    case PreflightOutcome::missingAudioConsent: model.noteMissingUploadConsent(TranscriptionConsentKind::audioUpload); break;
    case PreflightOutcome::missingVideoConsent: model.noteMissingUploadConsent(TranscriptionConsentKind::videoUpload); break;
    case PreflightOutcome::modelFellBack:
    // `preflightNotice` is dereferenced without a check, so it must give a text for these two
    // outcomes.
    case PreflightOutcome::reviewVocabulary: model.appendIntakeNotice(std::string(*preflightNotice(outcome))); break;
    }
    openSettingsAt(SettingsTab::transcription);
}

void ContentView::openSettingsAt(SettingsTab tab)
{
    // No pane to show the transcription settings in: the notice line is all the user gets.
    if (tab == SettingsTab::transcription && !m_services.transcription.hasSettingsPane())
        return;
    // The tab is stored in the shared selection before the callback runs, so the Settings window
    // opens at that pane. With no callback only the selection changes.
    SettingsSelection::shared().setTab(tab);
    if (m_services.openSettings)
        m_services.openSettings();
}

void ContentView::handleDroppedURLs(const std::vector<QUrl>& urls, std::function<void(bool)> done)
{
    // Wraps `done` so an empty callback is allowed. Every path calls `finish` exactly once.
    auto finish = [done = std::move(done)](bool taken) {
        if (done)
            done(taken);
    };
    // Without a destination prompt the answer is synchronous. With one, it comes later from the
    // folder chooser's callback.
    if (!needsDestinationPrompt(outputMode(), selectedJobKind())) {
        finish(m_services.model.addFiles(urls, IntakeSource::window));
        return;
    }
    QPointer<ContentView> self(this);
    OutputDestination::chooseFolder(
        m_services.folderChooser, std::string(kChooseDropFolderMessage), std::nullopt,
        [self, urls, finish](std::optional<std::filesystem::path> folder) {
            // The view may be destroyed while the prompt is open, hence the QPointer. A cancelled
            // prompt or a gone view both answer false and add nothing.
            if (!self || !folder) {
                finish(false);
                return;
            }
            finish(self->m_services.model.addFiles(urls, IntakeSource::window, std::nullopt, *folder));
        });
}

void ContentView::applyFileTrim(const TrimEditorRequest& request, std::optional<engine::Trim> trim,
                                std::optional<double> durationSeconds,
                                std::optional<std::vector<engine::ClipSelection>> clips, ClipExportMode mode,
                                std::function<void(bool)> done)
{
    auto finish = [done = std::move(done)](bool taken) {
        if (done)
            done(taken);
    };
    QueueModel& model = m_services.model;
    // An existing queue item is edited in place and no prompt is shown.
    if (request.itemID) {
        finish(model.applyTrimEdit(*request.itemID, std::move(trim), durationSeconds, std::move(clips), mode));
        return;
    }
    QPointer<ContentView> self(this);
    // Trim, clips and request are captured by value because this may run later, after the
    // destination prompt.
    auto addThenApply = [self, request, trim, durationSeconds, clips, mode,
                         finish](std::optional<std::filesystem::path> folder) {
        if (!self) {
            finish(false);
            return;
        }
        QueueModel& queue = self->m_services.model;
        const QUrl url = QUrl::fromLocalFile(pathText(request.source));
        // A refused add answers false and no edit is attempted.
        if (!queue.addFiles({url}, IntakeSource::trimEditor, std::nullopt, std::move(folder))) {
            finish(false);
            return;
        }
        // The item just added is the last one with that source.
        const auto& items = queue.items();
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (it->source == request.source) {
                const QUuid id = it->id;
                finish(queue.applyTrimEdit(id, trim, durationSeconds, clips, mode));
                return;
            }
        }
        // The add was taken, but no item with that source was found, so nothing is edited.
        finish(false);
    };
    if (!needsDestinationPrompt(outputMode(), selectedJobKind())) {
        addThenApply(std::nullopt);
        return;
    }
    OutputDestination::chooseFolder(m_services.folderChooser, std::string(kChooseTrimFolderMessage), std::nullopt,
                                    [addThenApply, finish](std::optional<std::filesystem::path> folder) {
                                        // A cancelled prompt answers false before any file is
                                        // added. The view's own liveness is checked inside
                                        // `addThenApply`.
                                        if (!folder) {
                                            finish(false);
                                            return;
                                        }
                                        addThenApply(std::move(folder));
                                    });
}

void ContentView::showImporter()
{
    // An open-files panel with multiple selection, filtered to the accepted content types. The
    // chosen paths become local file URLs and go through the drop intake with no `done`, so the
    // destination prompt applies exactly as for a drop.
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::openFiles;
    request.title = uiString(kAddVideosPanelTitle);
    request.multiple = true;
    request.filterName = uiString(kVideosFilterName);
    for (const auto& pattern : acceptedContentTypes())
        request.patterns << QString::fromStdString(pattern);
    request.qtObjectName = QStringLiteral("addVideosPanel");
    QPointer<ContentView> self(this);
    presentFilePanel(m_services.presenter, window(), std::move(request),
                     [self](std::vector<std::filesystem::path> chosen) {
                         // An empty choice, such as a cancelled panel, does nothing.
                         if (!self || chosen.empty())
                             return;
                         std::vector<QUrl> urls;
                         for (const auto& file : chosen)
                             urls.push_back(localFileURL(file));
                         self->handleDroppedURLs(urls);
                     });
}

void ContentView::showPendingIntake()
{
    const auto& pending = m_services.model.pendingIntake();
    // The batch already on screen is left alone. This lets repeated refreshes call this freely.
    if (pending && m_presentedPendingID == pending->id)
        return;
    // A newer batch, or none: the dialog of the older one goes.
    if (m_pendingDialog)
        m_pendingDialog->reject();
    m_presentedPendingID.reset();
    if (!pending)
        return;
    // A copy, so the dialog builder and completion lambdas hold the batch as it was when
    // presented.
    const PendingIntake batch = *pending;
    // Recorded before presenting. The builder compares against it to detect a newer batch that
    // arrived while this one waited in the presenter's queue.
    m_presentedPendingID = batch.id;
    const bool transcribe = batch.kind && batch.kind->is<JobKind::Transcribe>();
    QPointer<ContentView> self(this);
    m_services.presenter.present(
        window(),
        [self, batch, transcribe](QWidget* parent) -> QDialog* {
            // Superseded while it waited its turn: declined without showing.
            if (!self || self->m_presentedPendingID != batch.id)
                return nullptr;
            auto* box = new QMessageBox(parent);
            box->setObjectName(QStringLiteral("pendingIntakeDialog"));
            const QString title = uiString(transcribe ? kTranscribeAllVideosTitle : kAddAllVideosTitle);
            box->setWindowTitle(title);
            box->setText(title);
            box->setInformativeText(QString::fromStdString(confirmationMessage(batch)));
            QPushButton* confirm = box->addButton(buttonText(confirmTitle(batch)), QMessageBox::AcceptRole);
            confirm->setObjectName(QStringLiteral("confirmPendingIntake"));
            QPushButton* cancel = box->addButton(uiString(kCancelTitle), QMessageBox::RejectRole);
            cancel->setObjectName(QStringLiteral("cancelPendingIntake"));
            box->setDefaultButton(confirm);
            box->setEscapeButton(cancel);
            // Kept so a newer batch can reject this dialog.
            if (self)
                self->m_pendingDialog = box;
            return box;
        },
        [self, id = batch.id](QDialog* dialog, int) {
            if (!self)
                return;
            auto* box = qobject_cast<QMessageBox*>(dialog);
            // Only a click on the confirm button counts. Escape, Cancel and the reject issued when
            // a newer batch supersedes this one all dismiss the batch.
            const bool confirmed = box && box->clickedButton() &&
                                   box->clickedButton()->objectName() == QStringLiteral("confirmPendingIntake");
            // The record is cleared only if it still names this batch. A dialog closed after a
            // newer batch was recorded leaves that newer record in place.
            if (self->m_presentedPendingID == id)
                self->m_presentedPendingID.reset();
            if (confirmed)
                self->m_services.model.confirmPendingIntake(id);
            else
                self->m_services.model.dismissPendingIntake(id);
        });
}

} // namespace kestrova::app
