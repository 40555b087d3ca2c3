/*
 * Builds and runs the trim editor's window: a fixed-size, window-modal dialog with a scrolling
 * column above a fixed footer. The column holds the file name, the preview block, the start and
 * end fields and the hidden clip editor behind "More trim options". Every control writes through
 * the TrimEditor the sheet owns as a child, and the editor's stateChanged signal calls refresh to
 * re-render them. The first show starts the source probe, whose result gives the editor its
 * chapters and duration and may make the preview. Every way of closing reaches closeOnce through
 * finished or the destructor, and closeOnce ends the editor, probe, tool panels and preview a
 * single time.
 */
#include "Kestrova/trim/trim_editor_sheet.h"

#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/accessible_announcer.h"
#include "Kestrova/trim/clip_export_mode.h"
#include "Kestrova/trim/keyframe_panel.h"
#include "Kestrova/trim/preview_coordinator.h"
#include "Kestrova/trim/video/preview_player.h"
#include "Kestrova/trim/preview_widget.h"
#include "Kestrova/trim/qt_file_picker.h"
#include "Kestrova/trim/silence_suggestions_sheet.h"
#include "Kestrova/trim/source_probe.h"
#include "Kestrova/trim/split_clip_editor.h"
#include "Kestrova/trim/trim_editor_sheet_texts.h"
#include "Kestrova/trim/trim_player.h"
#include "Kestrova/trim/trim_texts.h"
#include "Kestrova/trim/waveform_panel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

// Size terms before scaling, used by sheetSize. At scale 1.5 on a 1440×900 frame, the width is
// min(600 × 1.5 = 900, 1440 − 120 = 1320) = 900, and the height is min(round(560 + 120 × 1.5) =
// 740, 900 − 120 = 780) = 740.
constexpr double kWidth = 600;
constexpr double kBaseHeight = 560;
constexpr double kScaledHeight = 120;
// Kept free on each axis of the visible frame, so the sheet never fills the whole screen.
constexpr int kScreenMargin = 120;
// Used only when no visible frame is known, which gives at most 1080 × 780.
constexpr int kNoScreenWidth = 1200;
constexpr int kNoScreenHeight = 900;

// Scrolls to the control Tab moved to. Qt also hands the focus on when the focused control is
// disabled or hidden (the fields as visual editing starts, its buttons as it ends); that
// hand-off leaves the view where the user put it.
class FocusFollowingScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // QScrollArea's own version scrolls the newly focused child into view. Calling QWidget's
    // version instead moves the focus without scrolling, and this path is taken only when the
    // control losing focus is disabled or hidden.
    bool focusNextPrevChild(bool next) override
    {
        // The window's focus widget, not the area's, since the focused control may sit in the
        // footer outside the scroll area.
        const QWidget* focused = window()->focusWidget();
        if (focused && (!focused->isEnabled() || !focused->isVisible()))
            return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }
};

// Secondary-colour label at a scaled 11-point size, used for the probe, preview, trim, visual and
// footer messages. Plain-text format keeps file names and messages from being read as rich text.
QLabel* caption(QWidget* parent, double scale)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaledFont({.size = 11}, scale));
    applyTextColor(label, UiColor::secondary);
    return label;
}

// The accessible name repeats the title so screen readers announce the same words the button
// shows.
QPushButton* button(std::string_view title, QWidget* parent)
{
    auto* b = new QPushButton(uiString(title), parent);
    b->setAccessibleName(uiString(title));
    // Return belongs to Apply alone.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// PlayerAccess holds the PreviewPlayer by reference and forwards each call to it, so that player
// must outlive the access object.
double TrimEditorSheet::PlayerAccess::positionSeconds() const
{
    return player.currentTime();
}

void TrimEditorSheet::PlayerAccess::pause()
{
    player.pause();
}

void TrimEditorSheet::PlayerAccess::seekExactly(double seconds)
{
    player.seekExact(seconds);
}

// Without a frame the caps are 1200 − 120 = 1080 wide and 900 − 120 = 780 high. The height grows
// with scale only by its 120-point share, so at scale 2 it is 560 + 240 = 800 before the cap.
QSize TrimEditorSheet::sheetSize(double scale, std::optional<QRect> visibleFrame)
{
    const int width = visibleFrame ? visibleFrame->width() : kNoScreenWidth;
    const int height = visibleFrame ? visibleFrame->height() : kNoScreenHeight;
    return {std::min(scaledMetric(kWidth, scale), width - kScreenMargin),
            std::min(static_cast<int>(std::lround(kBaseHeight + kScaledHeight * scale)), height - kScreenMargin)};
}

// At scale 1 with 500 offered: max(500 − 215, 120) = 285, and min(320, 285) = 285. With 300
// offered, max(85, 120) = 120, so the picture never drops below 120. With 900 offered it stops at
// 320.
int TrimEditorSheet::previewHeight(double scale, int offered)
{
    return std::min(scaledMetric(320, scale), std::max(offered - scaledMetric(215, scale), scaledMetric(120, scale)));
}

// The order of steps matters here. The picker fallback and the announcer must exist before the
// editor, whose Services take them by reference. The probe reads request.id, request.source and
// tools before they are moved into the editor.
TrimEditorSheet::TrimEditorSheet(TrimEditorRequest request, std::optional<engine::Tools> tools,
                                 TrimEditor::ApplyHandler onApply, Services services, QWidget* parent)
    : QDialog(parent), m_services(services), m_scale(currentUIScale(services.preferences))
{
    setObjectName(QStringLiteral("trimEditor"));
    setWindowTitle(uiString(kFileTrimPanelTitle));
    setWindowModality(Qt::WindowModal);
    // The picker's parent callback returns null once the sheet is gone, instead of a dangling
    // widget.
    QPointer<TrimEditorSheet> self(this);
    if (!m_services.filePicker) {
        m_ownPicker = std::make_unique<QtFilePicker>(m_services.presenter, [self]() -> QWidget* { return self; });
        m_services.filePicker = m_ownPicker.get();
    }
    m_announcer = std::make_unique<AccessibleAnnouncer>(this);
    m_probe = std::make_unique<SourceProbe>(request.id, request.source, tools, m_services.recorder,
                                            m_services.executor, m_services.threads);
    m_editor = new TrimEditor(std::move(request), std::move(tools), std::move(onApply),
                              TrimEditor::Services{*m_services.filePicker, *m_announcer, m_services.diagnostics,
                                                   m_services.undoGroup},
                              this);

    ScaledFontModifier::apply(this, {.size = 13}, m_services.preferences);
    // The screen the window stands on, else the main one.
    m_visibleFrame = m_services.screen.mainScreenVisibleFrame();
    // Overrides the main screen's frame with the frame of the screen the parent window stands on.
    if (parent && parent->window()->screen())
        m_visibleFrame = visibleFrameOf(parent->window()->screen());
    // The size is fixed once, from the scale and frame known at construction.
    setFixedSize(sheetSize(m_scale, m_visibleFrame));
    auto* stack = new QVBoxLayout(this);
    const int margin = scaledMetric(16, m_scale);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(12);

    m_scroll = new FocusFollowingScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always shown, the column's width stays the same whether or not the content
    // overflows.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside; the area follows the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(content);
    // A gap before the scroll bar, so right-aligned texts do not touch it.
    column->setContentsMargins(0, 0, scaledMetric(6, m_scale), 0);
    column->setSpacing(10);
    buildMainColumn(column);
    // The trailing stretch keeps short content at the top of the area instead of spreading it out.
    column->addStretch(1);
    m_scroll->setWidget(content);
    stack->addWidget(m_scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
    // The footer goes into the outer stack, outside the scroll area, so messages and Apply stay
    // visible however far the column scrolls.
    buildFooter(stack);
    buildUndoActions();
    // Connected only after every control exists, since refresh reads them all.
    connectEditor();
    // The window closing takes the sheet with it, through the same closing hook.
    if (parent) {
        m_parentWindow = parent->window();
        // eventFilter turns the parent's Close into reject, which emits finished and so reaches
        // closeOnce.
        m_parentWindow->installEventFilter(this);
    }
    // Renders the editor's initial state before the first show.
    refresh();
}

// The isVisible check leaves a hidden sheet alone. The Close event is handed on to the base
// filter, not consumed here.
bool TrimEditorSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_parentWindow && event->type() == QEvent::Close && isVisible())
        reject();
    return QDialog::eventFilter(watched, event);
}

// Covers destruction without finished having been emitted; after an earlier close, m_closed makes
// this call do nothing.
TrimEditorSheet::~TrimEditorSheet()
{
    closeOnce();
}

bool TrimEditorSheet::hasAudio() const
{
    // Read straight from the probe's current state, so it follows whatever the probe has reported
    // so far.
    return m_probe->state().hasAudio;
}

void TrimEditorSheet::buildMainColumn(QVBoxLayout* column)
{
    // The scroll area's content widget, which becomes the parent of every control in the column.
    QWidget* parent = column->parentWidget();
    auto* title = new QLabel(uiString(kFileTrimPanelTitle), parent);
    title->setFont(scaledFont({.size = 15, .weight = QFont::DemiBold}, m_scale));
    column->addWidget(title);

    auto* name = new QLabel(parent);
    name->setTextFormat(Qt::PlainText);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const QString fileName = QString::fromStdString(m_editor->request().source.filename().string());
    // The room is the sheet's width less 64 scaled points of margins. Middle elision keeps both
    // the start of the name and its extension, while the accessible name carries the full name.
    const int room = sheetSize(m_scale, m_visibleFrame).width() - scaledMetric(64, m_scale);
    name->setText(name->fontMetrics().elidedText(fileName, Qt::ElideMiddle, room));
    name->setAccessibleName(fileName);
    column->addWidget(name);

    m_controls.probeMessage = caption(parent, m_scale);
    column->addWidget(m_controls.probeMessage);

    // The preview block starts hidden, and its slot is left empty here for the player's widget.
    m_previewBlock = new QWidget(parent);
    auto* block = new QVBoxLayout(m_previewBlock);
    block->setContentsMargins(0, 0, 0, 0);
    m_previewSlot = new QVBoxLayout;
    block->addLayout(m_previewSlot);
    buildPreviewButtons(block);
    m_previewBlock->hide();
    column->addWidget(m_previewBlock);

    m_controls.previewMessage = caption(parent, m_scale);
    column->addWidget(m_controls.previewMessage);

    auto* trim = new QVBoxLayout;
    trim->setSpacing(8);
    buildTrimSection(trim);
    column->addLayout(trim);
    buildMoreOptions(column);
}

void TrimEditorSheet::buildPreviewButtons(QVBoxLayout* column)
{
    // Stretches on both sides of the row centre the three buttons.
    m_previewButtons = new QWidget(column->parentWidget());
    auto* row = new QHBoxLayout(m_previewButtons);
    row->setContentsMargins(0, 0, 0, 0);
    m_controls.editVisually = button(kEditVisuallyTitle, m_previewButtons);
    m_controls.setStartHere = button(kSetStartHereTitle, m_previewButtons);
    m_controls.setStartHere->setToolTip(uiString(kSetStartHereHelp));
    m_controls.setEndHere = button(kSetEndHereTitle, m_previewButtons);
    m_controls.setEndHere->setToolTip(uiString(kSetEndHereHelp));
    row->addStretch(1);
    for (QPushButton* b : {m_controls.editVisually, m_controls.setStartHere, m_controls.setEndHere})
        row->addWidget(b);
    row->addStretch(1);
    column->addWidget(m_previewButtons);
    // Each lambda uses the editor as its context object, so the connection ends when the editor is
    // destroyed.
    connect(m_controls.editVisually, &QPushButton::clicked, m_editor, [e = m_editor] { e->beginVisualTrim(); });
    connect(m_controls.setStartHere, &QPushButton::clicked, m_editor,
            [e = m_editor] { e->setFromPlayhead(TrimSide::start); });
    connect(m_controls.setEndHere, &QPushButton::clicked, m_editor,
            [e = m_editor] { e->setFromPlayhead(TrimSide::end); });
}

void TrimEditorSheet::buildTrimSection(QVBoxLayout* column)
{
    // The content widget, the same parent buildMainColumn uses.
    QWidget* parent = m_previewBlock->parentWidget();
    m_controls.useBatchTrim = new QCheckBox(uiString(kUseBatchTrimTitle), parent);
    column->addWidget(m_controls.useBatchTrim);
    // toggled, not clicked: a screen reader toggles the box without clicking it.
    connect(m_controls.useBatchTrim, &QCheckBox::toggled, m_editor, [e = m_editor](bool on) { e->setInheritBatch(on); });

    auto* captionRow = new QHBoxLayout;
    m_controls.trimCaption = caption(parent, m_scale);
    m_controls.selectedLength = new QLabel(parent);
    m_controls.selectedLength->setFont(scaledFont({.size = 13, .monospacedDigit = true}, m_scale));
    captionRow->addWidget(m_controls.trimCaption, 1);
    captionRow->addWidget(m_controls.selectedLength);
    column->addLayout(captionRow);

    m_fieldsRow = new QWidget(parent);
    auto* fields = new QHBoxLayout(m_fieldsRow);
    fields->setContentsMargins(0, 0, 0, 0);
    const QFont digits = scaledFont({.size = 13, .monospacedDigit = true}, m_scale);
    // Builds a label over a line edit for one trim side. The label's buddy lets its mnemonic focus
    // the field.
    auto side = [&](std::string_view label, std::string_view placeholder, std::string_view name, TrimSide edge) {
        auto* box = new QVBoxLayout;
        auto* title = new QLabel(uiString(label), m_fieldsRow);
        auto* field = new QLineEdit(m_fieldsRow);
        field->setPlaceholderText(uiString(placeholder));
        field->setAccessibleName(uiString(name));
        field->setFont(digits);
        title->setBuddy(field);
        box->addWidget(title);
        box->addWidget(field);
        fields->addLayout(box);
        // textEdited fires only for user edits, not for setText, so writing the fields while
        // rendering does not loop back into the editor. m_fieldsFor is read at each edit, not
        // captured when the field is built.
        connect(field, &QLineEdit::textEdited, m_editor, [this, edge](const QString& text) {
            m_editor->setTrimFieldText(m_fieldsFor, edge, text.toStdString());
        });
        return field;
    };
    m_controls.start = side(kStartLabel, kStartPlaceholder, kStartFieldName, TrimSide::start);
    m_controls.end = side(kEndLabel, kEndPlaceholder, kEndFieldName, TrimSide::end);
    fields->addStretch(1);
    column->addWidget(m_fieldsRow);
}

void TrimEditorSheet::buildMoreOptions(QVBoxLayout* column)
{
    QWidget* parent = m_previewBlock->parentWidget();
    // Checkable, so its toggled state mirrors whether the editor shows more options. The content
    // stays hidden until the editor's state says otherwise.
    m_controls.moreOptions = new QToolButton(parent);
    m_controls.moreOptions->setText(uiString(kMoreTrimOptionsTitle));
    m_controls.moreOptions->setAccessibleName(uiString(kMoreTrimOptionsTitle));
    m_controls.moreOptions->setCheckable(true);
    m_controls.moreOptions->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_controls.moreOptions->setAutoRaise(true);
    // StrongFocus lets both Tab and a click give the tool button focus.
    m_controls.moreOptions->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_controls.moreOptions);
    connect(m_controls.moreOptions, &QToolButton::toggled, m_editor,
            [e = m_editor](bool on) { e->setShowMoreOptions(on); });

    m_moreOptionsContent = new QWidget(parent);
    auto* content = new QVBoxLayout(m_moreOptionsContent);
    content->setContentsMargins(scaledMetric(12, m_scale), 0, 0, 0);
    m_controls.visualCaption = caption(m_moreOptionsContent, m_scale);
    m_controls.visualCaption->setText(uiString(kVisualEditingActiveText));
    content->addWidget(m_controls.visualCaption);
    auto* editor = new QVBoxLayout;
    editor->setSpacing(14);
    editor->setContentsMargins(0, 8, 0, 0);
    content->addLayout(editor);

    m_keyframeSlot = new QVBoxLayout;
    editor->addLayout(m_keyframeSlot);
    m_controls.showWaveform = new QCheckBox(uiString(kShowWaveformTitle), m_moreOptionsContent);
    editor->addWidget(m_controls.showWaveform);
    // The waveform box changes only the sheet's view, so it calls refresh directly instead of
    // going through the editor.
    connect(m_controls.showWaveform, &QCheckBox::toggled, this, [this] { refresh(); });
    m_waveformSlot = new QVBoxLayout;
    editor->addLayout(m_waveformSlot);
    buildClipControls(editor);
    // Starts hidden like the preview block.
    m_moreOptionsContent->hide();
    column->addWidget(m_moreOptionsContent);
}

void TrimEditorSheet::buildClipControls(QVBoxLayout* column)
{
    QWidget* parent = m_moreOptionsContent;
    auto* controls = new QHBoxLayout;
    auto* pickerLabel = new QLabel(uiString(kClipPickerLabel), parent);
    m_controls.clipPicker = new QComboBox(parent);
    m_controls.clipPicker->setAccessibleName(uiString(kClipPickerLabel));
    // The picker widens to fit its longest clip name.
    m_controls.clipPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickerLabel->setBuddy(m_controls.clipPicker);
    m_controls.addClip = button(kAddClipTitle, parent);
    m_controls.split = button(kSplitTitle, parent);
    m_controls.removeClip = button(kRemoveClipTitle, parent);
    controls->addWidget(pickerLabel);
    controls->addWidget(m_controls.clipPicker, 1);
    for (QPushButton* b : {m_controls.addClip, m_controls.split, m_controls.removeClip})
        controls->addWidget(b);
    column->addLayout(controls);
    // activated fires only on user choice, so filling the picker while rendering does not select a
    // clip.
    connect(m_controls.clipPicker, &QComboBox::activated, m_editor, [e = m_editor](int index) { e->selectClip(index); });
    connect(m_controls.addClip, &QPushButton::clicked, m_editor, [e = m_editor] { e->addClip(); });
    connect(m_controls.split, &QPushButton::clicked, this, &TrimEditorSheet::showSplitSheet);
    connect(m_controls.removeClip, &QPushButton::clicked, m_editor, [e = m_editor] { e->removeClip(); });

    auto* lists = new QHBoxLayout;
    m_controls.useChapters = button(kUseChaptersTitle, parent);
    m_controls.saveClips = button(kSaveClipsTitle, parent);
    m_controls.loadClips = button(kLoadClipsTitle, parent);
    for (QPushButton* b : {m_controls.useChapters, m_controls.saveClips, m_controls.loadClips})
        lists->addWidget(b);
    lists->addStretch(1);
    column->addLayout(lists);
    connect(m_controls.useChapters, &QPushButton::clicked, m_editor, [e = m_editor] { e->loadChapterClips(); });
    connect(m_controls.saveClips, &QPushButton::clicked, m_editor, [e = m_editor] { e->saveClipList(); });
    connect(m_controls.loadClips, &QPushButton::clicked, m_editor, [e = m_editor] { e->loadClipList(); });

    m_controls.suggestCuts = button(kSuggestCutsTitle, parent);
    m_controls.suggestCuts->setToolTip(uiString(kSuggestCutsHelp));
    column->addWidget(m_controls.suggestCuts, 0, Qt::AlignLeft);
    connect(m_controls.suggestCuts, &QPushButton::clicked, this, &TrimEditorSheet::showSuggestionsSheet);

    m_controls.clipName = new QLineEdit(parent);
    m_controls.clipName->setPlaceholderText(uiString(kClipNamePlaceholder));
    m_controls.clipName->setAccessibleName(uiString(kClipNameFieldName));
    column->addWidget(m_controls.clipName);
    // The clip is looked up at edit time through the editor's selected index, which must lie
    // within clips() for the row access to hold.
    connect(m_controls.clipName, &QLineEdit::textEdited, m_editor, [this](const QString& text) {
        const auto& rows = m_editor->clips();
        m_editor->setClipFieldText(rows[static_cast<std::size_t>(m_editor->selected())].id, ClipField::name,
                                   text.toStdString());
    });

    auto* exportRow = new QHBoxLayout;
    auto* exportLabel = new QLabel(uiString(kExportPickerLabel), parent);
    m_controls.exportMode = new QComboBox(parent);
    m_controls.exportMode->setAccessibleName(uiString(kExportPickerLabel));
    // Each item stores its enum value as item data. The handler maps back through itemData, not
    // the row index, so the list order can change freely.
    for (ClipExportMode mode : {ClipExportMode::separate, ClipExportMode::keep, ClipExportMode::remove})
        m_controls.exportMode->addItem(uiString(clipExportModeText(mode)), static_cast<int>(mode));
    exportLabel->setBuddy(m_controls.exportMode);
    exportRow->addWidget(exportLabel);
    exportRow->addWidget(m_controls.exportMode);
    exportRow->addStretch(1);
    column->addLayout(exportRow);
    connect(m_controls.exportMode, &QComboBox::activated, m_editor, [this](int index) {
        m_editor->setExportMode(static_cast<ClipExportMode>(m_controls.exportMode->itemData(index).toInt()));
    });

    m_controls.joinedSummary = new QLabel(parent);
    m_controls.joinedSummary->setFont(scaledFont({.size = 13, .monospacedDigit = true}, m_scale));
    column->addWidget(m_controls.joinedSummary);
    m_controls.joinedNote = caption(parent, m_scale);
    m_controls.joinedNote->setText(uiString(kJoinedOutputNote));
    column->addWidget(m_controls.joinedNote);
}

void TrimEditorSheet::buildFooter(QVBoxLayout* stack)
{
    auto* footer = new QVBoxLayout;
    footer->setSpacing(8);
    // The four message lines stack above the buttons. Validation and staging failure are drawn in
    // red, and staging failure has a fixed text.
    m_controls.fileMessage = caption(this, m_scale);
    m_controls.validation = caption(this, m_scale);
    applyTextColor(m_controls.validation, UiColor::red);
    m_controls.stagingFailed = caption(this, m_scale);
    applyTextColor(m_controls.stagingFailed, UiColor::red);
    m_controls.stagingFailed->setText(uiString(kStagingFailed));
    m_controls.outcome = caption(this, m_scale);
    for (QLabel* line : {m_controls.fileMessage, m_controls.validation, m_controls.stagingFailed, m_controls.outcome})
        footer->addWidget(line);

    auto* buttons = new QHBoxLayout;
    m_controls.firstFooterButton = button(kSelectWholeFileTitle, this);
    m_controls.cancel = button(kEditorCancelTitle, this);
    m_controls.apply = button(kApplyTitle, this);
    // The only default button. Every other button from button() has autoDefault off, so Return
    // always means Apply.
    m_controls.apply->setDefault(true);
    buttons->addWidget(m_controls.firstFooterButton);
    buttons->addStretch(1);
    buttons->addWidget(m_controls.cancel);
    buttons->addWidget(m_controls.apply);
    footer->addLayout(buttons);
    stack->addLayout(footer);
    // The first button does double duty. During visual trimming it asks before leaving visual
    // editing, and otherwise it selects the whole file.
    connect(m_controls.firstFooterButton, &QPushButton::clicked, this, [this] {
        if (m_editor->trimmingVisually())
            requestDetailedEditing();
        else
            m_editor->selectWholeFile();
    });
    connect(m_controls.cancel, &QPushButton::clicked, m_editor, [e = m_editor] { e->cancel(); });
    connect(m_controls.apply, &QPushButton::clicked, m_editor, [e = m_editor] { e->apply(); });
}

// Ctrl+Z and Ctrl+Shift+Z reach the editor's steps inside the sheet, a separate window from the
// main one; a focused text field keeps its own.
void TrimEditorSheet::buildUndoActions()
{
    // The actions are created from the editor's own undo stack, so their enabled state and text
    // follow it.
    QAction* undo = m_editor->undoStack().createUndoAction(this);
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = m_editor->undoStack().createRedoAction(this);
    redo->setShortcut(QKeySequence::Redo);
    for (QAction* action : {undo, redo}) {
        // The shortcut scope is limited to the sheet and its children, so these keys act only
        // while focus is inside the sheet.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
}

void TrimEditorSheet::connectEditor()
{
    connect(m_editor, &TrimEditor::stateChanged, this, &TrimEditorSheet::refresh);
    // The editor's close request accepts the dialog, which emits finished and so reaches
    // closeOnce.
    connect(m_editor, &TrimEditor::closeRequested, this, &QDialog::accept);
    // Escape, the window's close button, Apply, Cancel and the parent going all end here.
    connect(this, &QDialog::finished, this, &TrimEditorSheet::closeOnce);
}

void TrimEditorSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Repeated shows do not install the undo target again or start a second probe.
    if (m_shown)
        return;
    m_shown = true;
    m_editor->installUndoTarget();
    QPointer<TrimEditorSheet> self(this);
    // Guarded by a QPointer because the probe may report after the sheet is destroyed.
    m_probe->probeSource([self](const SourceProbeState&) {
        if (self)
            self->probed();
    });
    // Deferred by one event-loop turn so that fitPreview runs after the show has been processed.
    QTimer::singleShot(0, this, &TrimEditorSheet::fitPreview);
}

void TrimEditorSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitPreview();
}

void TrimEditorSheet::probed()
{
    const SourceProbeState& state = m_probe->state();
    m_editor->setChapters(state.chapters);
    m_editor->setDuration(state.duration);
    // The preview is made only when the probe gave both a preview source and a duration, and only
    // if no player exists yet, so later reports never make a second one.
    if (state.previewSource && state.duration && !m_player)
        makePreview();
    refresh();
}

void TrimEditorSheet::closeOnce()
{
    // Guards against the several paths that can reach here: finished, the destructor, and finished
    // again after a reject.
    if (m_closed)
        return;
    m_closed = true;
    // The editor is torn down first, then the probe is cancelled, so no probe result reaches a
    // closed editor.
    m_editor->tearDown();
    m_probe->cancel();
    // The tools stop their runs as they go.
    delete m_keyframes;
    delete m_waveform;
    // Nulled so the keyframes() and waveform() accessors report no panel after closing.
    m_keyframes = nullptr;
    m_waveform = nullptr;
    dropPreview();
    // Emitted last, so listeners see everything already ended.
    emit closed();
}

void TrimEditorSheet::requestDetailedEditing()
{
    // Default and cancel are both button 1 ("Stay"), so Return and Escape keep visual editing.
    // Only the first button discards and switches.
    AlertRequest alert{.title = uiString(kSwitchToDetailedTitle),
                       .informativeText = uiString(kSwitchToDetailedMessage),
                       .buttons = {uiString(kDiscardAndSwitchTitle), uiString(kStayInVisualEditingTitle)},
                       .style = AlertStyle::warning,
                       .defaultButton = 1,
                       .cancelButton = 1};
    QPointer<TrimEditorSheet> self(this);
    m_services.alerts.showAlert(this, alert, [self](int response) {
        // The alert may answer after the sheet is destroyed or closed, and either case ignores the
        // answer.
        if (self && !self->m_closed && response == kAlertFirstButtonResponse)
            self->switchToDetailedEditing();
    });
}

void TrimEditorSheet::showSplitSheet()
{
    // Splitting needs a known duration, so the button does nothing until the probe has supplied
    // one.
    if (!m_editor->duration())
        return;
    QPointer<TrimEditor> editor(m_editor);
    const auto frame = m_visibleFrame;
    // The factory and its callback capture the editor through a QPointer, and copies of duration,
    // scale and frame. Neither ever touches a destroyed editor, and the factory returns null if
    // the editor is gone by the time it runs.
    m_services.presenter.present(
        this,
        [editor, duration = m_editor->duration(), scale = m_scale, frame](QWidget* parent) -> QDialog* {
            if (!editor)
                return nullptr;
            return new SplitClipEditor(
                duration,
                [editor](const std::vector<engine::ClipSelection>& clips) {
                    if (editor)
                        editor->splitClips(clips);
                },
                scale, frame, parent);
        },
        {});
}

void TrimEditorSheet::showSuggestionsSheet()
{
    const auto& tools = m_editor->tools();
    // Suggestions need tools, a duration and an audio track, and are not offered during visual
    // trimming.
    if (!tools || !m_editor->duration() || !hasAudio() || m_editor->trimmingVisually())
        return;
    QPointer<TrimEditor> editor(m_editor);
    m_services.presenter.present(
        this,
        [this, editor, source = m_editor->request().source, tools = *tools](QWidget* parent) -> QDialog* {
            if (!editor)
                return nullptr;
            auto* dialog = new QDialog(parent);
            dialog->setWindowTitle(uiString(kSuggestCutsTitle));
            auto* layout = new QVBoxLayout(dialog);
            layout->setContentsMargins(0, 0, 0, 0);
            // The sheet follows the content, which keeps itself within the screen.
            layout->setSizeConstraint(QLayout::SetFixedSize);
            QPointer<QDialog> sheet(dialog);
            TrimSuggestions::Inputs inputs{.source = source,
                                           .tools = tools,
                                           .onUse = [editor](const std::vector<engine::ClipSelection>& clips) {
                                               if (editor)
                                                   editor->useSuggestions(clips);
                                           },
                                           .dismiss = [sheet] {
                                               if (sheet)
                                                   sheet->accept();
                                           }};
            layout->addWidget(new TrimSuggestions(std::move(inputs), m_services.preferences, m_services.screen, dialog));
            return dialog;
        },
        {});
}

} // namespace kestrova::app
