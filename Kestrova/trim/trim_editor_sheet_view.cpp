// The sheet following its model: the preview and its coordinator, the enabled states of every
// control, the footer's lines, and the tool panels made per selected clip.
#include "Kestrova/trim/trim_editor_sheet.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/tab_order.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/keyframe_panel.h"
#include "Kestrova/trim/preview_coordinator.h"
#include "Kestrova/trim/video/preview_player.h"
#include "Kestrova/trim/preview_widget.h"
#include "Kestrova/trim/source_probe.h"
#include "Kestrova/trim/trim_editor_sheet_texts.h"
#include "Kestrova/trim/trim_player.h"
#include "Kestrova/trim/trim_texts.h"
#include "Kestrova/queue/trim_time_text.h"
#include "Kestrova/trim/waveform_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace kestrova::app {

namespace {

// An absent text hides the label and also empties it, so when it is shown again it never carries a
// stale message; the text is written only when it differs.
void setLabel(QLabel* label, const std::optional<std::string>& text)
{
    label->setVisible(text.has_value());
    const QString shown = text ? QString::fromStdString(*text) : QString();
    if (label->text() != shown)
        label->setText(shown);
}

void setField(QLineEdit* field, const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    // Writing the same text back would move the cursor under the user's typing.
    if (field->text() != shown)
        field->setText(shown);
}

// A reason, when given, is the tooltip only while the control is off and is cleared when it turns
// on; without a reason the tooltip is left untouched.
void enable(QWidget* control, bool on, std::string_view reason = {})
{
    control->setEnabled(on);
    if (!reason.empty())
        control->setToolTip(on ? QString() : uiString(reason));
}

// Sets one edge of the selected clip while the editor lives.
std::function<void(double)> edgeSetter(QPointer<TrimEditor> editor, TrimSide side)
{
    return [editor, side](double t) {
        if (editor)
            editor->setTrimEdge(side, t);
    };
}

} // namespace

// The player with its picture, made once the probe allows it and again after a switch to
// detailed editing; its readiness and trims reach the editor through the coordinator.
void TrimEditorSheet::makePreview()
{
    const auto duration = m_editor->duration();
    const auto& source = m_probe->state().previewSource;
    // No player is made until the editor knows the duration and the probe offers a preview source;
    // refresh then keeps the block hidden because m_player stays null.
    if (!duration || !source)
        return;
    m_player = new PreviewPlayer(this);
    m_player->open(*source, *duration);
    // The widget is built on the player it shows, so dropPreview deletes it before letting the
    // player go.
    m_preview = new PreviewWidget(*m_player, m_previewBlock);
    // As tall as its picture and rows ask, whatever room the column has.
    m_preview->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    fitPreview();
    m_previewSlot->addWidget(m_preview);
    // The editor reaches the player only through this PlayerAccess, owned by the sheet;
    // dropPreview clears the editor's pointer before destroying it.
    m_playerAccess = std::make_unique<PlayerAccess>(*m_player);
    m_editor->setPlayer(m_playerAccess.get());
    m_coordinator = std::make_unique<PreviewCoordinator>(*m_player, m_services.executor);
    m_previewBlock->show();
    // The callbacks hold a QPointer, so a report that arrives after the editor is destroyed is
    // ignored.
    QPointer<TrimEditor> editor(m_editor);
    TrimPreviewValue value;
    value.duration = *duration;
    std::tie(value.start, value.end) = m_editor->effectiveTrimTexts();
    value.trimRequest = m_editor->trimRequest();
    // The duration is captured as it is now and handed to previewReadinessChanged, which checks
    // the range's playback bounds against it.
    value.onReadiness = [editor, length = *duration](bool ready, std::optional<std::string> message) {
        if (editor)
            editor->previewReadinessChanged(ready, std::move(message), length);
    };
    value.onTrim = [editor](std::optional<engine::Trim> trim) {
        if (editor)
            editor->visualTrimFinished(std::move(trim));
    };
    // make starts the coordinator on the current range and trim request; later changes reach it
    // only through update.
    m_coordinator->make(value);
    updatePreview();
    // The picture's controls come before the buttons under it, not after the footer.
    orderTabStopsAsShown(this);
}

void TrimEditorSheet::dropPreview()
{
    // The editor's pointer is cleared before the PlayerAccess it points into is destroyed, and the
    // coordinator is dismantled before it is reset.
    m_editor->setPlayer(nullptr);
    if (m_coordinator)
        m_coordinator->dismantle();
    m_coordinator.reset();
    m_playerAccess.reset();
    delete m_preview;
    m_preview = nullptr;
    if (m_player)
        m_player->deleteLater();
    m_player = nullptr;
}

void TrimEditorSheet::updatePreview()
{
    // Does nothing before makePreview has made a coordinator or while the duration is unknown.
    if (!m_coordinator || !m_editor->duration())
        return;
    QPointer<TrimEditor> editor(m_editor);
    TrimPreviewValue value;
    value.duration = *m_editor->duration();
    std::tie(value.start, value.end) = m_editor->effectiveTrimTexts();
    // The trim request is a counter that beginVisualTrim raises and leaveVisualTrim sets back to
    // 0; each refresh passes its current value on.
    value.trimRequest = m_editor->trimRequest();
    value.onReadiness = [editor, length = value.duration](bool ready, std::optional<std::string> message) {
        if (editor)
            editor->previewReadinessChanged(ready, std::move(message), length);
    };
    value.onTrim = [editor](std::optional<engine::Trim> trim) {
        if (editor)
            editor->visualTrimFinished(std::move(trim));
    };
    m_coordinator->update(value);
}

void TrimEditorSheet::fitPreview()
{
    // Either pointer may still be missing; the picture's height comes from m_scale and the scroll
    // viewport's height.
    if (m_preview && m_scroll)
        m_preview->frameView()->setFixedHeight(previewHeight(m_scale, m_scroll->viewport()->height()));
}

void TrimEditorSheet::switchToDetailedEditing()
{
    // With no item there is nothing to replace; Trim or Cancel in the preview still end it.
    if (!m_player || !m_player->hasItem())
        return;
    // Paused before the preview is torn down; leaveVisualTrim then resets the trim request to 0
    // and the ready flag before makePreview builds the new player, so the new coordinator starts
    // from a request of 0 and an unready preview.
    m_player->pause();
    // The old player takes the unconfirmed handles with it; its late result is dropped.
    dropPreview();
    m_editor->leaveVisualTrim();
    makePreview();
}

void TrimEditorSheet::refresh()
{
    // A refresh requested while one runs, for instance from a signal a control emits during it,
    // only sets m_refreshAgain; the running pass then loops once more, so the sheet ends on the
    // latest state without recursing.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        const SourceProbeState& probe = m_probe->state();
        m_controls.probeMessage->setText(QString::fromStdString(probe.probeMessage));
        // The probe's reason stands until a preview reports its own.
        setLabel(m_controls.previewMessage, m_player ? m_editor->previewMessage() : probe.previewMessage);
        // The block shows only with a player and a known duration.
        const bool previewShown = m_player && m_editor->duration();
        m_previewBlock->setVisible(previewShown);
        enable(m_previewButtons, m_editor->previewReady() && !m_editor->trimmingVisually(),
               kPreviewButtonsDisabledReason);
        refreshTrimSection();
        refreshClipEditor();
        refreshPanels();
        refreshFooter();
        // The coordinator is updated last, after every control reflects the same state.
        updatePreview();
    } while (m_refreshAgain);
    m_refreshing = false;
}

void TrimEditorSheet::refreshTrimSection()
{
    const TrimEditor& e = *m_editor;
    const bool visual = e.trimmingVisually();
    {
        // Blocking signals keeps the model's value, written into the box, from being emitted back
        // as a toggle.
        const QSignalBlocker quiet(m_controls.useBatchTrim);
        m_controls.useBatchTrim->setChecked(e.inheritBatch());
    }
    // Batch trim cannot be switched during visual editing or while a clip list is in use.
    m_controls.useBatchTrim->setEnabled(!visual && !e.usesClipList());
    m_controls.trimCaption->setText(e.inheritBatch() ? uiString(kUsingBatchTrimPrefix)
                                                           + QString::fromStdString(e.batchTrimLabel())
                                                     : uiString(kUsingFileTrimText));
    std::optional<std::string> length;
    // The length is shown only for a range that passes validation and that trimRangeDuration can
    // measure; an empty end stands for the file's end, so with a 25 second duration it becomes
    // trimTimeText(25) first.
    if (!e.validationMessage()) {
        auto [start, end] = e.effectiveTrimTexts();
        if (end.empty() && e.duration())
            end = trimTimeText(*e.duration());
        if (const auto seconds = trimRangeDuration(start, end))
            length = selectedLengthText(*seconds);
    }
    setLabel(m_controls.selectedLength, length);

    // The selected index must point into a non-empty clip list; the id records whose texts the
    // fields now hold.
    m_fieldsFor = e.clips()[static_cast<std::size_t>(e.selected())].id;
    setField(m_controls.start, e.trimFieldText(m_fieldsFor, TrimSide::start));
    setField(m_controls.end, e.trimFieldText(m_fieldsFor, TrimSide::end));
    enable(m_fieldsRow, !e.inheritBatch() && !visual, kLockedFieldsReason);
}

void TrimEditorSheet::refreshClipEditor()
{
    const TrimEditor& e = *m_editor;
    const bool visual = e.trimmingVisually();
    // Locked covers visual editing and an inherited batch trim; the picker and clip buttons are
    // disabled by visual editing but not by the batch trim.
    const bool locked = visual || e.inheritBatch();
    {
        const QSignalBlocker quiet(m_controls.moreOptions);
        m_controls.moreOptions->setChecked(e.showMoreOptions());
    }
    m_controls.moreOptions->setArrowType(e.showMoreOptions() ? Qt::DownArrow : Qt::RightArrow);
    m_moreOptionsContent->setVisible(e.showMoreOptions());
    m_controls.visualCaption->setVisible(visual);

    // Tools count only with a known duration as well; the waveform toggle and Suggest cuts also
    // need audio.
    const bool tools = e.tools() && e.duration();
    const bool audioTools = tools && hasAudio();
    m_controls.showWaveform->setVisible(audioTools);
    m_controls.showWaveform->setEnabled(!locked);

    QStringList rows;
    for (int i = 0; i < static_cast<int>(e.clips().size()); ++i)
        rows.push_back(QString::fromStdString(TrimEditor::clipRowLabel(i, e.clips()[static_cast<std::size_t>(i)])));
    QComboBox* picker = m_controls.clipPicker;
    {
        const QSignalBlocker quiet(picker);
        // The picker is rebuilt only when its count or any row's text differs, and with signals
        // blocked, so neither the rebuild nor the index taken from the model emits a change.
        bool same = picker->count() == rows.size();
        for (int i = 0; same && i < rows.size(); ++i)
            same = picker->itemText(i) == rows[i];
        if (!same) {
            picker->clear();
            picker->addItems(rows);
        }
        picker->setCurrentIndex(e.selected());
    }
    picker->setEnabled(!visual);
    enable(m_controls.addClip, !visual && e.canAddClip(), kAddClipDisabledReason);
    enable(m_controls.split, !visual && e.duration().has_value(), kSplitDisabledReason);
    enable(m_controls.removeClip, !visual && e.canRemoveClip(), kRemoveClipDisabledReason);
    // Use chapters ignores visual editing; its state and tooltip come from the editor alone.
    m_controls.useChapters->setEnabled(e.canUseChapters());
    m_controls.useChapters->setToolTip(uiString(e.useChaptersHelp()));
    m_controls.saveClips->setEnabled(e.canSaveClipList());
    m_controls.loadClips->setEnabled(e.canLoadClipList());
    m_controls.suggestCuts->setVisible(audioTools);
    m_controls.suggestCuts->setEnabled(!visual);

    setField(m_controls.clipName, e.clips()[static_cast<std::size_t>(e.selected())].name);
    m_controls.clipName->setEnabled(!locked);
    {
        const QSignalBlocker quiet(m_controls.exportMode);
        // If the mode has no entry, findData gives -1 and the picker shows no selection.
        m_controls.exportMode->setCurrentIndex(m_controls.exportMode->findData(static_cast<int>(e.exportMode())));
    }
    m_controls.exportMode->setEnabled(!locked);
    // The joined summary and note need a non-separate export mode and kept ranges; keptSeconds
    // sums those ranges.
    const bool joined = e.exportMode() != ClipExportMode::separate && e.keptRanges().has_value();
    setLabel(m_controls.joinedSummary, joined ? std::optional(joinedOutputSummary(e.keptSeconds())) : std::nullopt);
    m_controls.joinedNote->setVisible(joined);
}

// A panel is made for the selected clip and made again when another is chosen, so its view
// state never carries over to a different clip.
void TrimEditorSheet::refreshPanels()
{
    TrimEditor& e = *m_editor;
    bool made = false;
    const bool locked = e.trimmingVisually() || e.inheritBatch();
    const std::string& selected = e.clips()[static_cast<std::size_t>(e.selected())].id;
    const bool tools = e.tools() && e.duration();
    // Panels are wanted only with tools and a duration and while the sheet is not closed.
    const bool wanted = tools && !m_closed;
    // Each panel gets its own seek callback; it captures the sheet rather than the player, so a
    // seek reaches whichever player exists at call time, even after switchToDetailedEditing
    // rebuilt it.
    auto exactSeeker = [this] {
        return [this](double t) {
            if (m_player)
                m_player->seekExact(t);
        };
    };
    // A panel goes when it is no longer wanted or when it was made for another clip id.
    if (m_keyframes && (!wanted || m_keyframesFor != selected)) {
        delete m_keyframes;
        m_keyframes = nullptr;
    }
    if (!m_keyframes && wanted) {
        QPointer<TrimEditor> editor(m_editor);
        TrimKeyframes::Inputs inputs{
            .source = e.request().source,
            .tools = *e.tools(),
            .origin = m_probe->state().timelineStart,
            .duration = *e.duration(),
            .start = [editor, id = selected] { return editor ? editor->trimFieldText(id, TrimSide::start) : ""; },
            .end = [editor, id = selected] { return editor ? editor->trimFieldText(id, TrimSide::end) : ""; },
            .setSearching = [editor](bool on) {
                if (editor)
                    editor->setKeyframeSearching(on);
            },
            .onStart = edgeSetter(editor, TrimSide::start),
            .onEnd = edgeSetter(editor, TrimSide::end),
            .onSeek = exactSeeker(),
            .currentTime = [this]() -> std::optional<double> {
                if (!m_player)
                    return std::nullopt;
                return m_player->currentTime();
            }};
        m_keyframes = new TrimKeyframes(std::move(inputs), m_moreOptionsContent);
        m_keyframeSlot->addWidget(m_keyframes);
        m_keyframesFor = selected;
        made = true;
    }
    if (m_keyframes) {
        m_keyframes->setEnabled(!locked);
        m_keyframes->refreshControls();
    }

    // The waveform needs audio and the Show waveform box checked as well.
    const bool showWave = wanted && hasAudio() && m_controls.showWaveform->isChecked();
    if (m_waveform && (!showWave || m_waveformFor != selected)) {
        delete m_waveform;
        m_waveform = nullptr;
    }
    if (!m_waveform && showWave) {
        QPointer<TrimEditor> editor(m_editor);
        // An empty or unreadable start gives an initial time of 0.
        const auto start = parseTrimTime(e.effectiveTrimTexts().first);
        TrimWaveform::Inputs inputs{.source = e.request().source,
                                    .tools = *e.tools(),
                                    .duration = *e.duration(),
                                    .initialTime = start.value_or(0.0),
                                    .onStart = edgeSetter(editor, TrimSide::start),
                                    .onEnd = edgeSetter(editor, TrimSide::end),
                                    // The waveform only points near a time; the player may land
                                    // on the nearest frame it likes.
                                    .onSeek = exactSeeker()};
        m_waveform = new TrimWaveform(std::move(inputs), m_moreOptionsContent);
        m_waveformSlot->addWidget(m_waveform);
        m_waveformFor = selected;
        made = true;
    }
    if (m_waveform)
        m_waveform->setEnabled(!locked);
    // Return belongs to Apply alone, also inside the panels.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != m_controls.apply && b->window() == this)
            b->setAutoDefault(false);
    // A panel made now takes its place in the keyboard's order inside "More trim options".
    if (made)
        orderTabStopsAsShown(this);
}

void TrimEditorSheet::refreshFooter()
{
    const TrimEditor& e = *m_editor;
    setLabel(m_controls.fileMessage, e.fileMessage());
    setLabel(m_controls.validation, e.validationMessage());
    m_controls.stagingFailed->setVisible(e.applyFailed());
    std::string outcome;
    // The first matching case wins: visual hint, then joined output, then separate clips, then the
    // file trim; for three separate clips it reads "Apply stages 3 separate clip outputs…".
    if (e.trimmingVisually())
        outcome = kHandleHintText;
    else if (e.exportMode() != ClipExportMode::separate)
        outcome = kJoinedOutputText;
    else if (e.usesClipList())
        outcome = separateClipsOutcome(static_cast<std::int64_t>(e.clips().size()));
    else
        outcome = kFileTrimOutcomeText;
    setLabel(m_controls.outcome, outcome);
    // The first footer button changes role with visual editing, so its accessible name is set
    // alongside its text.
    const std::string_view first = e.trimmingVisually() ? kSwitchToDetailedButtonTitle : kSelectWholeFileTitle;
    m_controls.firstFooterButton->setText(uiString(first));
    m_controls.firstFooterButton->setAccessibleName(uiString(first));
    enable(m_controls.apply, e.canApply(), kApplyDisabledReason);
}

} // namespace kestrova::app
