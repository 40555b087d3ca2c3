/*
 * Builds and drives the main window's content: a toolbar, the notice banners, the action chips,
 * the batch trim bar, the drop zone, the convert row and the queue list, stacked top to bottom.
 * The build methods only create widgets and wire their inputs back to the services (chips choose
 * an action, trim fields and nudges set the model's batch trim, toolbar actions call optional
 * callbacks). refresh() then rewrites every widget's visibility, text, tooltip, enabled state and
 * style from QueueModel, the preset store, the transcription settings and the preferences. Model
 * and settings signals call refresh() directly, or through zero-delay timers that merge a burst
 * into one pass. Because refresh() uses the widgets the build methods make without checking them,
 * it must only run after the constructor's build steps.
 */
#include "Kestrova/shell/content_view.h"

#include "Kestrova/kit/focus_ring.h"
#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/button_text.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/local_file_url.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/intake_identification.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/pending_intake.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/shell/content_texts.h"
#include "Kestrova/shell/drop_zone.h"
#include "Kestrova/kit/file_panel.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/flow_layout.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/shell/notice_banner.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"
#include "Kestrova/shell/queue_row_actions.h"
#include "Kestrova/shell/symbol_label.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/tab_order.h"
#include "Kestrova/shell/transcription_run_options_summary.h"
#include "Kestrova/shell/transcription_settings_source.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QUndoStack>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

// The four offsets the batch trim menu offers for each bound. buildBatchTrimBar makes one action
// per step, start bound first and then end, and refreshTrimBar walks the same two loops to enable
// them. So m_nudgeActions holds 2 × 4 = 8 actions: indices 0–3 nudge the start and 4–7 the end.
// Changing this array changes both loops together, but their nesting order must stay the same.
constexpr double kNudgeSteps[] = {-1, -0.1, 0.1, 1};


} // namespace

// Moves the services in; every later method reads them through m_services, so any service the view
// creates for itself (alerts, revealer) is stored back there.
ContentView::ContentView(ContentServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("contentView"));
    LivePreferences& preferences = m_services.preferences;
    // The outer layout has no margins or spacing, so the toolbar runs edge to edge; only the inner
    // column below is padded.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildToolBar();
    outer->addWidget(m_toolBar);

    // Top to bottom; the order of creation is also the keyboard's order.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    // Stretch factor 1 gives the column all the height the toolbar does not take.
    outer->addLayout(column, 1);
    buildNotices(column);
    buildActionSettings(column);
    buildDropZone(column);
    buildConvertRow(column);
    buildQueueList(column);

    // Sets the view's base size of 13; the widgets built above set their own sizes.
    ScaledFontModifier::apply(this, {.size = 13}, preferences);
    buildUndoActions();
    // Wiring comes after every widget exists, because each connected signal ends in refresh(),
    // which touches those widgets without checks.
    followModels();
    // Each banner's symbol follows the interface scale along with its text.
    for (NoticeBanner* banner : {m_repairNotice, m_intakeNotice, m_quickActionsNotice})
        scaleSymbols(banner, preferences);
    // Fills every widget once before the window shows; the signals wired above keep them current
    // afterwards.
    refresh();
    // Handles an intake that was already pending when the view was made; later ones arrive through
    // pendingIntakeChanged.
    showPendingIntake();
    // Settings may have changed since the model was made: read them once the window shows.
    QTimer::singleShot(0, this, [this] {
        m_services.transcription.reload();
        refresh();
    });
}

// The tools banner, then the preset repair, intake and Quick Actions notices.
void ContentView::buildNotices(QVBoxLayout* column)
{
    LivePreferences& preferences = m_services.preferences;
    // Shown only while the model reports no tools; refresh() sets its visibility on every pass.
    m_toolsBanner = new QLabel(uiString(kToolsBannerText), this);
    m_toolsBanner->setObjectName(QStringLiteral("toolsBanner"));
    m_toolsBanner->setTextFormat(Qt::PlainText);
    m_toolsBanner->setWordWrap(true);
    m_toolsBanner->setStyleSheet(
        QStringLiteral("QLabel#toolsBanner { background: rgba(255, 204, 0, 51); border-radius: 6px; padding: 8px; }"));
    ScaledFontModifier::apply(m_toolsBanner, {.size = 12}, preferences);
    column->addWidget(m_toolsBanner);

    m_repairNotice = new NoticeBanner("wrench.and.screwdriver.fill", this);
    m_repairNotice->setObjectName(QStringLiteral("presetRepairNotice"));
    ScaledFontModifier::apply(m_repairNotice, {.size = 12}, preferences);
    column->addWidget(m_repairNotice);
    // Dismissing clears the store's repair notice; refresh() hides the banner once repairNotice()
    // is empty.
    connect(m_repairNotice, &NoticeBanner::dismissed, this, [this] { m_services.presets.store().clearRepairNotice(); });
    m_intakeNotice = new NoticeBanner("folder.badge.questionmark", this);
    m_intakeNotice->setObjectName(QStringLiteral("intakeNotice"));
    ScaledFontModifier::apply(m_intakeNotice, {.size = 12}, preferences);
    column->addWidget(m_intakeNotice);
    connect(m_intakeNotice, &NoticeBanner::dismissed, this, [this] {
        // The dismiss may arrive with no notice left; there is then nothing to clear.
        const auto notice = m_services.model.intakeNotice();
        if (!notice)
            return;
        // Every line goes at once.
        std::string text = *notice;
        // The notice is split on '\n' and each piece is cleared on its own. Example: "a\nb" gives
        // "a" and "b". A trailing newline gives a last empty piece, because begin equals the size
        // and the loop still runs once; an empty notice gives one empty piece.
        std::size_t begin = 0;
        std::vector<std::string> lines;
        while (begin <= text.size()) {
            std::size_t end = text.find('\n', begin);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
        for (const auto& line : lines)
            m_services.model.clearIntakeNotice(line);
    });
    // The action button leads to the transcription tab; refresh() decides whether it shows and
    // whether it is enabled.
    connect(m_intakeNotice, &NoticeBanner::actionClicked, this,
            [this] { openSettingsAt(SettingsTab::transcription); });

    m_quickActionsNotice = new NoticeBanner("filemenu.and.selection", this);
    m_quickActionsNotice->setObjectName(QStringLiteral("quickActionsNotice"));
    // This banner's action title never changes, so it is set once here rather than in refresh().
    m_quickActionsNotice->setAction(uiString(kOpenQuickActionsSettingsTitle), true);
    ScaledFontModifier::apply(m_quickActionsNotice, {.size = 12}, preferences);
    column->addWidget(m_quickActionsNotice);
    connect(m_quickActionsNotice, &NoticeBanner::actionClicked, this,
            [this] { openSettingsAt(SettingsTab::quickActions); });
    connect(m_quickActionsNotice, &NoticeBanner::dismissed, this, [this] {
        // The health model is optional; without it dismissing only hides nothing and the banner
        // never shows.
        if (m_services.quickActionHealth)
            m_services.quickActionHealth->dismiss();
    });
    // A health change only needs a refresh, which shows, hides or retexts the banner.
    if (m_services.quickActionHealth)
        connect(m_services.quickActionHealth, &QuickActionHealthModel::healthChanged, this, &ContentView::refresh);
}

// The action chooser, the run options, the batch trim bar and the subtitle timing note.
void ContentView::buildActionSettings(QVBoxLayout* column)
{
    LivePreferences& preferences = m_services.preferences;
    auto* chooser = new QWidget(this);
    chooser->setObjectName(QStringLiteral("actionChooser"));
    buildChooser(chooser);
    column->addWidget(chooser);

    // Shown only while the Transcribe action is selected; refresh() fills its summary and price
    // text.
    m_runOptions = new TranscriptionRunOptionsSummary(preferences, this);
    connect(m_runOptions, &TranscriptionRunOptionsSummary::openOptions, this,
            [this] { openSettingsAt(SettingsTab::transcription); });
    column->addWidget(m_runOptions);

    column->addWidget(buildBatchTrimBar(this));

    // Empty here: refresh() sets its text from currentSubtitleNote() and hides it when there is no
    // note.
    m_subtitleNote = new QLabel(this);
    m_subtitleNote->setObjectName(QStringLiteral("subtitleNote"));
    ScaledFontModifier::apply(m_subtitleNote, {.size = 11}, preferences);
    applyTextColor(m_subtitleNote, UiColor::secondary);
    column->addWidget(m_subtitleNote);
}

void ContentView::buildDropZone(QVBoxLayout* column)
{
    LivePreferences& preferences = m_services.preferences;
    m_dropZone = new DropZone(preferences, this);
    // The drop zone asks whether to take the drop. handleDroppedURLs may reply at once through the
    // callback, which the two flags record.
    m_dropZone->onDrop = [this](const std::vector<QUrl>& urls) {
        bool accepted = true;
        bool answered = false;
        // The callback writes into the two locals, so only a reply given during this call changes
        // what onDrop returns.
        handleDroppedURLs(urls, [&accepted, &answered](bool taken) {
            accepted = taken;
            answered = true;
        });
        // With a destination prompt the answer comes later; the drop itself is taken.
        return answered ? accepted : true;
    };
    column->addWidget(m_dropZone);
}

void ContentView::buildConvertRow(QVBoxLayout* column)
{
    LivePreferences& preferences = m_services.preferences;
    // The whole row is hidden while nothing is staged; refresh() shows it from one staged item
    // upward.
    m_convertRow = new QWidget(this);
    m_convertRow->setObjectName(QStringLiteral("convertRow"));
    auto* convertColumn = new QVBoxLayout(m_convertRow);
    convertColumn->setContentsMargins(0, 0, 0, 0);
    convertColumn->setSpacing(8);
    m_convertHelp = new QLabel(m_convertRow);
    m_convertHelp->setObjectName(QStringLiteral("trimAndConvertHelp"));
    m_convertHelp->setWordWrap(true);
    ScaledFontModifier::apply(m_convertHelp, {.size = 11}, preferences);
    convertColumn->addWidget(m_convertHelp);
    m_convertButton = new QPushButton(m_convertRow);
    m_convertButton->setObjectName(QStringLiteral("convertButton"));
    m_convertButton->setDefault(true);
    // A style sheet stops the window's font from reaching the button: it scales on its own.
    ScaledFontModifier::apply(m_convertButton, {.size = 13}, preferences);
    convertColumn->addWidget(m_convertButton, 0, Qt::AlignLeft);
    // The button's title and enabled state come from refresh(); a click only starts the
    // conversion.
    connect(m_convertButton, &QPushButton::clicked, this, &ContentView::startConversion);
    column->addWidget(m_convertRow);
}

void ContentView::buildQueueList(QVBoxLayout* column)
{
    LivePreferences& preferences = m_services.preferences;
    // When no alerts service is supplied, the view makes its own and keeps it in m_ownAlerts for
    // its lifetime. It is made before the revealer because the revealer's options take the alerts
    // pointer.
    if (!m_services.alerts) {
        m_ownAlerts = std::make_unique<QtAlerts>(m_services.presenter);
        m_services.alerts = m_ownAlerts.get();
    }
    if (!m_services.revealer) {
        auto revealer = std::make_unique<DesktopFileRevealer>(QDBusConnection::sessionBus(),
                                                              DesktopFileRevealer::Options{.alerts = m_services.alerts});
        // The raw pointer is taken before the move; moving a unique_ptr leaves the object where it
        // is, so the pointer stays valid while m_ownRevealer holds it.
        m_services.revealer = revealer.get();
        m_ownRevealer = std::move(revealer);
    }
    // Row actions get the same services the view uses, so their alerts and reveals match the
    // window's. The trim editor is offered in rows only when a file trim callback exists.
    m_rowActions = std::make_unique<QueueRowActions>(RowServices{.model = m_services.model,
                                                                 .alerts = m_services.alerts,
                                                                 .folderChooser = &m_services.folderChooser,
                                                                 .clipboard = m_services.clipboard,
                                                                 .revealer = m_services.revealer,
                                                                 .window = this,
                                                                 .trimEditor = static_cast<bool>(
                                                                     m_services.chooseFileToTrim)});
    m_list = new QueueListView(m_services.model, preferences, m_services.clipboard, this, m_rowActions.get());
    // The list's minimum height follows the interface scale from a base of 160; stretch 1 gives it
    // the column's spare height.
    followUIScale(m_list, preferences, [list = m_list](double s) { list->setMinimumHeight(scaledMetric(160, s)); });
    column->addWidget(m_list, 1);
}

// The batch trim's steps undo from anywhere in the window; a focused field keeps its own.
void ContentView::buildUndoActions()
{
    // Without an undo stack there are no undo or redo shortcuts, and batch trim changes are made
    // without undo steps.
    if (m_services.undoStack) {
        QAction* undo = m_services.undoStack->createUndoAction(this);
        undo->setObjectName(QStringLiteral("undoAction"));
        undo->setShortcut(QKeySequence::Undo);
        QAction* redo = m_services.undoStack->createRedoAction(this);
        redo->setObjectName(QStringLiteral("redoAction"));
        redo->setShortcut(QKeySequence::Redo);
        for (QAction* action : {undo, redo}) {
            // WidgetWithChildrenShortcut fires the shortcut only while the focus is inside this
            // view, so another window's Ctrl+Z is not taken.
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(action);
        }
    }
}

void ContentView::followModels()
{
    LivePreferences& preferences = m_services.preferences;
    QueueModel& model = m_services.model;
    // These six changes can alter what any part of the column shows, so each one runs a full
    // refresh at once.
    for (auto signal : {&QueueModel::itemsChanged, &QueueModel::selectedActionIDChanged,
                        &QueueModel::conversionRecoveryIDsChanged, &QueueModel::intakeNoticeChanged,
                        &QueueModel::trimStartChanged, &QueueModel::trimEndChanged})
        connect(&model, signal, this, &ContentView::refresh);
    // A progress report must not rebuild the column: item changes coalesce into one refresh.
    connect(&model, &QueueModel::itemChanged, this, &ContentView::refreshSoon);
    // A new pending intake goes straight to showPendingIntake, not through refresh().
    connect(&model, &QueueModel::pendingIntakeChanged, this, &ContentView::showPendingIntake);
    // Finished transcription runs can change the stored settings, so they are reloaded before the
    // refresh reads them.
    connect(&model, &QueueModel::transcriptionRunsFinishedChanged, this, [this] {
        m_services.transcription.reload();
        refresh();
    });
    connect(&m_services.presets, &PresetStoreModel::changed, this, [this] {
        refresh();
        // The list view may not exist yet if the store signals during construction; its rows may
        // show a preset's action.
        if (m_list)
            m_list->listModel().actionMayHaveChanged();
    });
    // What Settings stores (a fetched model list, a saved key, an approval) counts in this
    // window at once; a burst of model changes comes back as one refresh.
    m_services.transcription.followChanges(this, [this] {
        // The flag lets only one refresh be queued at a time; every change until it runs is
        // covered by that one pass.
        if (m_transcriptionRefreshQueued)
            return;
        m_transcriptionRefreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_transcriptionRefreshQueued = false;
            refresh();
        });
    });
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        // Only the output mode key affects this view directly: it changes the drop summary.
        if (key == uiString(kOutputModeKey))
            refresh();
        // The styles measure the new fonts, which every widget takes from the same signal:
        // restyle once they all have.
        if (isUIScaleKey(key))
            QTimer::singleShot(0, this, &ContentView::refresh);
    });
}

ContentView::~ContentView()
{
    // A batch dialog still open is answered while this view is whole: its answer reaches the
    // model, and the model's change must not come back to a view half destroyed.
    disconnect(&m_services.model, nullptr, this, nullptr);
    delete m_pendingDialog.data();
}

void ContentView::buildToolBar()
{
    m_toolBar = new QToolBar(uiString(kToolBarTitle), this);
    m_toolBar->setObjectName(QStringLiteral("mainToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Icons are 16 scaled by the interface scale. Fitting is deferred to the event loop so it
    // measures the toolbar after the new size applies.
    followUIScale(m_toolBar, m_services.preferences, [this](double scale) {
        const int side = scaledMetric(16, scale);
        m_toolBar->setIconSize(QSize(side, side));
        QTimer::singleShot(0, this, &ContentView::fitToolBar);
    });
    // Adds one titled action with a symbol icon. The button also gets the title as its accessible
    // name, which still names it when only the icon shows.
    auto add = [this](const char* name, std::string_view title, std::string_view symbol) {
        QAction* action = m_toolBar->addAction(symbolIcon(symbol), buttonText(title));
        action->setObjectName(QString::fromUtf8(name));
        // Toolbar buttons take no focus by default; the keyboard must reach them.
        if (QWidget* button = m_toolBar->widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
            button->setAccessibleName(uiString(title));
        }
        return action;
    };
    // The object names are set on the actions, so they can be found by name.
    m_recordAction = add("recording.open", kRecordScreenTitle, "record.circle");
    m_fileTrimAction = add("fileTrim", kFileTrimTitle, "scissors");
    m_addVideosAction = add("addVideos", kAddVideosTitle, "plus");
    // QKeySequence::Open is the platform's open shortcut, usually Ctrl+O.
    m_addVideosAction->setShortcut(QKeySequence::Open);
    m_settingsAction = add("settings", kSettingsTitle, "gearshape");
    m_settingsAction->setToolTip(uiString(kSettingsTitle));
    m_clearFinishedAction = add("clearFinished", kClearFinishedTitle, "trash");
    // The recording panel callback is optional; refresh() disables the action when it is missing.
    connect(m_recordAction, &QAction::triggered, this, [this] {
        if (m_services.showRecordingPanel)
            m_services.showRecordingPanel();
    });
    connect(m_fileTrimAction, &QAction::triggered, this, [this] {
        if (m_services.chooseFileToTrim)
            m_services.chooseFileToTrim();
    });
    connect(m_addVideosAction, &QAction::triggered, this, &ContentView::showImporter);
    connect(m_settingsAction, &QAction::triggered, this, [this] {
        if (m_services.openSettings)
            m_services.openSettings();
    });
    // Clearing finished items changes the items, whose signal refreshes the view and disables this
    // action when none remain.
    connect(m_clearFinishedAction, &QAction::triggered, this, [this] { m_services.model.clearFinished(); });
}

void ContentView::fitToolBar()
{
    // Titles beside the icons while they fit; icons alone (named by tooltips and accessible
    // names) rather than buttons hidden behind the overflow arrow.
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The toolbar spans the view, so the view's width is the room available.
    const bool fits = m_toolBar->sizeHint().width() <= width();
    if (!fits)
        m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Every resize checks again whether the titles still fit.
    fitToolBar();
}

void ContentView::buildChooser(QWidget* chooser)
{
    auto* column = new QVBoxLayout(chooser);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    // Chips are not made here; rebuildChips() fills m_chipLayout from the action catalog on each
    // refresh.
    auto* caption = new QLabel(uiString(kExportActionCaption), chooser);
    ScaledFontModifier::apply(caption, {.size = 10}, m_services.preferences);
    applyTextColor(caption, UiColor::secondary);
    column->addWidget(caption);
    // The chips wrap rather than scroll: at a large scale every chip stays whole.
    m_chipRow = new QWidget(chooser);
    m_chipRow->setObjectName(QStringLiteral("chipRow"));
    m_chipLayout = new FlowLayout(m_chipRow, 6);
    column->addWidget(m_chipRow);
}

QWidget* ContentView::buildBatchTrimBar(QWidget* parent)
{
    LivePreferences& preferences = m_services.preferences;
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("batchTrimBar"));
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* title = new QLabel(uiString(kBatchTrimTitle), bar);
    ScaledFontModifier::apply(title, {.size = 12}, preferences);
    applyTextColor(title, UiColor::secondary);
    first->addWidget(title);
    // Makes one trim time field. Its width follows the interface scale from a base of 115, wide
    // enough for a time such as 00:00:00.000.
    auto field = [&](const char* name, std::string_view placeholder) {
        auto* edit = new QLineEdit(bar);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setPlaceholderText(uiString(placeholder));
        followUIScale(edit, preferences, [edit](double s) { edit->setFixedWidth(scaledMetric(115, s)); });
        ScaledFontModifier::apply(edit, {.size = 12}, preferences);
        return edit;
    };
    // The start field comes first, so it comes first in the tab order.
    m_trimStart = field("batchTrimStart", kBatchTrimStartPlaceholder);
    first->addWidget(m_trimStart);
    auto* dash = new QLabel(QStringLiteral("\u2013"), bar);
    applyTextColor(dash, UiColor::tertiary);
    first->addWidget(dash);
    m_trimEnd = field("batchTrimEnd", kBatchTrimEndPlaceholder);
    first->addWidget(m_trimEnd);
    m_trimWarning = new QLabel(bar);
    m_trimWarning->setObjectName(QStringLiteral("batchTrimWarning"));
    // The warning text is fixed; refreshTrimBar only shows or hides it and puts the field's
    // warning in its tooltip.
    m_trimWarning->setText(uiString(kCheckTrimWarning));
    ScaledFontModifier::apply(m_trimWarning, {.size = 10}, preferences);
    applyTextColor(m_trimWarning, UiColor::orange);
    first->addWidget(m_trimWarning);
    // The clear button shows only while either field has text; refreshTrimBar sets that.
    m_trimClear = new QToolButton(bar);
    m_trimClear->setObjectName(QStringLiteral("batchTrimClear"));
    m_trimClear->setIcon(symbolIcon("xmark.circle.fill"));
    m_trimClear->setAutoRaise(true);
    m_trimClear->setToolTip(uiString(kClearTrimTitle));
    m_trimClear->setAccessibleName(uiString(kClearTrimTitle));
    first->addWidget(m_trimClear);
    first->addStretch(1);
    rows->addLayout(first);

    auto* second = new QHBoxLayout;
    auto* caption = new QLabel(uiString(kBatchTrimCaption), bar);
    ScaledFontModifier::apply(caption, {.size = 10}, preferences);
    applyTextColor(caption, UiColor::secondary);
    second->addWidget(caption);
    // Shows the length of the trimmed range, with digits of equal width so the text does not shift
    // as the numbers change.
    m_trimReadout = new QLabel(bar);
    m_trimReadout->setObjectName(QStringLiteral("batchTrimReadout"));
    ScaledFontModifier::apply(m_trimReadout, {.size = 10, .monospacedDigit = true}, preferences);
    second->addWidget(m_trimReadout);
    m_trimMenuButton = new InstantMenuButton(bar);
    m_trimMenuButton->setObjectName(QStringLiteral("batchTrimMenu"));
    m_trimMenuButton->setText(uiString(kAdjustTrimDefaultsTitle));
    ScaledFontModifier::apply(m_trimMenuButton, {.size = 10}, preferences);
    auto* menu = new QMenu(m_trimMenuButton);
    // Start bound first, then end, each in kNudgeSteps order: refreshTrimBar relies on this order
    // to enable the right entries.
    for (bool start : {true, false}) {
        for (double step : kNudgeSteps) {
            QAction* action = menu->addAction(buttonText(nudgeTitle(start, step)));
            // start and step are captured by value, so each menu entry keeps its own pair after
            // the loop ends.
            connect(action, &QAction::triggered, this, [this, start, step] { nudgeBatchTrim(start, step); });
            m_nudgeActions.push_back(action);
        }
    }
    m_trimMenuButton->setMenu(menu);
    second->addWidget(m_trimMenuButton);
    second->addStretch(1);
    rows->addLayout(second);

    // Typing goes straight to the model, without undo.
    connect(m_trimStart, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_services.model.setTrimStart(text.toStdString()); });
    connect(m_trimEnd, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_services.model.setTrimEnd(text.toStdString()); });
    // Clearing, like the nudges, goes through the undo stack, unlike typing.
    connect(m_trimClear, &QToolButton::clicked, this, &ContentView::clearBatchTrim);
    return bar;
}

OutputMode ContentView::outputMode() const
{
    // A missing key or an unrecognized stored value both fall back to sameFolder.
    const auto raw = m_services.preferences.store().stringValue(kOutputModeKey);
    return raw ? outputModeFromRawValue(*raw).value_or(OutputMode::sameFolder) : OutputMode::sameFolder;
}

std::optional<JobKind> ContentView::selectedJobKind() const
{
    const auto& selected = m_services.model.selectedActionID();
    // No selected action means no job kind; the summaries and titles below handle nullopt.
    return selected ? m_services.model.jobKind(*selected) : std::nullopt;
}

std::string ContentView::currentDropSummary() const
{
    // The drop zone's summary joins the output mode, the chosen action's kind and the batch trim's
    // label.
    return dropSummary(outputMode(), selectedJobKind(), m_services.model.batchTrimLabel());
}

std::string ContentView::currentConvertTitle() const
{
    const QueueModel& model = m_services.model;
    const auto kind = selectedJobKind();
    TranscriptionSettingsSource& transcription = m_services.transcription;
    // Collects everything the convert title depends on: how many items and outputs are staged,
    // whether clip lists count outputs, the chosen action and its display name, how many recovery
    // items there are, and whether the transcription vocabulary has a problem under the current
    // effective options.
    ConvertTitleInputs inputs{
        .stagedCount = model.stagedCount(),
        .stagedOutputCount = model.stagedOutputCount(),
        .countsOutputs = model.hasStagedClipLists(),
        .selected = model.selectedActionID(),
        .displayName = kind ? std::optional<std::string>(descriptorOf(*kind).displayName) : std::nullopt,
        .resolvedIsPlainConversion = kind && kind->is<JobKind::Convert>(),
        .recoveryCount = model.stagedRecoveryItemCount(),
        .vocabularyProblem = transcription.vocabularyProblem(transcription.effectiveOptions()).has_value(),
    };
    return convertTitle(inputs);
}

std::optional<std::string> ContentView::currentSubtitleNote() const
{
    const QueueModel& model = m_services.model;
    const auto& selected = model.selectedActionID();
    // A timing note applies only to transcription, and not while clip lists are staged.
    if (!selected || !selected->is<ActionID::Transcribe>() || model.hasStagedClipLists())
        return std::nullopt;
    const auto batch = model.batchTrim();
    std::vector<engine::Trim> trims;
    // Gathers the trim each item waiting for a preset will use: its own pending trim, or else the
    // batch trim, or else an empty Trim.
    for (const auto& item : model.items()) {
        if (!item.state.is<QueueItem::State::NeedsPreset>())
            continue;
        trims.push_back(item.pendingTrim ? *item.pendingTrim : batch.value_or(engine::Trim{}));
    }
    // With no such items, the batch trim alone is checked, so the note can warn before anything is
    // added.
    if (trims.empty())
        trims.push_back(batch.value_or(engine::Trim{}));
    const TranscriptFormat format = m_services.transcription.effectiveOptions().format;
    // The first trim that yields a note wins. Example: two waiting items, the first trimmed so no
    // note applies and the second giving a note; the second's note is returned.
    for (const auto& trim : trims) {
        if (auto note = subtitleTimingNote(format, trim))
            return note;
    }
    return std::nullopt;
}

void ContentView::rebuildChips()
{
    TranscriptionSettingsSource& transcription = m_services.transcription;
    const auto resolution = transcription.activeResolution();
    // The Transcribe chip's descriptor is built from the active resolution and a run summary of
    // the stored options.
    auto transcribe = transcribeDescriptor(resolution, transcription.runSummary(resolution, transcription.options()));
    // Without a Transcription pane the chip could lead nowhere: it says why it is off.
    if (transcribe.disabledReason && !transcription.hasSettingsPane()) {
        transcribe.disabledReason = std::string(kTranscriptionUnavailableText);
        transcribe.help = std::string(kTranscriptionUnavailableText);
    }
    // The catalog holds the effective presets' actions plus the Transcribe descriptor, in chip
    // order.
    auto catalog = actionCatalog(m_services.presets.store().effectivePresets(), transcribe);
    // An unchanged catalog with a chip for each action needs no rebuild; returning early keeps
    // every widget and the focus.
    if (catalog == m_catalog && m_chips.size() == catalog.size())
        return;
    // A chip whose action stays keeps its widget (and the keyboard focus); only the chips of
    // actions that came or went are made or removed.
    std::vector<QPushButton*> kept(catalog.size(), nullptr);
    for (std::size_t old = 0; old < m_chips.size(); ++old) {
        auto found = std::find_if(catalog.begin(), catalog.end(),
                                  [&](const ActionDescriptor& d) { return d.id == m_catalog[old].id; });
        const auto at = static_cast<std::size_t>(found - catalog.begin());
        if (found != catalog.end() && !kept[at])
            kept[at] = m_chips[old];
        else
            delete m_chips[old];
    }
    m_catalog = std::move(catalog);
    m_chips = std::move(kept);
    // takeAt returns layout items only; deleting them leaves the chip widgets alive, and they are
    // put back in catalog order below.
    while (QLayoutItem* item = m_chipLayout->takeAt(0))
        delete item;
    for (std::size_t i = 0; i < m_catalog.size(); ++i) {
        // Empty slots get a new chip; every chip's text is reset, since a kept action's name may
        // have changed.
        if (!m_chips[i])
            m_chips[i] = makeChip();
        m_chips[i]->setText(buttonText(m_catalog[i].chipName));
        m_chipLayout->insertWidget(static_cast<int>(i), m_chips[i]);
        // A chip made while the window shows stays hidden until shown.
        m_chips[i]->setVisible(true);
    }
    // Chips made now would come last in the keyboard's order, after the queue.
    orderTabStopsAsShown(this);
}

QPushButton* ContentView::makeChip()
{
    auto* chip = new QPushButton(m_chipRow);
    chip->setObjectName(QStringLiteral("actionChip"));
    chip->setCheckable(true);
    chip->setFlat(true);
    chip->setCursor(Qt::PointingHandCursor);
    ScaledFontModifier::apply(chip, {.size = 12}, m_services.preferences);
    // Toggled, not clicked: a screen reader's toggle changes the check without a click, and it
    // must choose the action as a click or a key does. refresh() sets the check quietly.
    connect(chip, &QPushButton::toggled, this, [this, chip] {
        // The chip is found by position, because a rebuild may have moved it to another index in
        // m_catalog.
        const auto at = std::find(m_chips.begin(), m_chips.end(), chip);
        if (at != m_chips.end())
            chooseAction(m_catalog[static_cast<std::size_t>(at - m_chips.begin())]);
        refresh();
    });
    return chip;
}

void ContentView::refreshSoon()
{
    // Only one check is queued however many item changes arrive before it runs.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Only a change of what the column counts rebuilds it; a progress report does not.
        const QueueModel& model = m_services.model;
        // refresh() clears the flag, so if a full refresh ran in the meantime this queued check
        // does nothing.
        if (!m_refreshQueued)
            return;
        m_refreshQueued = false;
        // m_lastStagedCount and m_lastHasFinished hold the values from the last refresh; only a
        // change in either rebuilds the column.
        if (model.stagedCount() != m_lastStagedCount || model.hasFinishedItems() != m_lastHasFinished)
            refresh();
    });
}

void ContentView::refresh()
{
    // This pass covers any queued check from refreshSoon, which finds the flag cleared and stops.
    m_refreshQueued = false;
    QueueModel& model = m_services.model;
    // Cached for refreshSoon, which compares against them.
    m_lastStagedCount = model.stagedCount();
    m_lastHasFinished = model.hasFinishedItems();
    TranscriptionSettingsSource& transcription = m_services.transcription;
    const double scale = currentUIScale(m_services.preferences);
    // Tools that are missing show the banner and disable adding videos and file trim further down.
    const bool toolsPresent = model.tools().has_value();

    m_toolsBanner->setVisible(!toolsPresent);
    const auto& repair = m_services.presets.store().repairNotice();
    m_repairNotice->setVisible(repair.has_value());
    if (repair)
        m_repairNotice->setMessage(QString::fromStdString(*repair));
    const auto& notice = model.intakeNotice();
    m_intakeNotice->setVisible(notice.has_value());
    if (notice) {
        m_intakeNotice->setMessage(QString::fromStdString(*notice));
        // There is no Transcription pane to open yet: the button shows but stays disabled.
        m_intakeNotice->setAction(offersTranscriptionSettings(*notice) ? uiString(kOpenTranscriptionSettingsTitle)
                                                                        : QString(),
                                  transcription.hasSettingsPane(), uiString(kTranscriptionUnavailableText));
    }

    // health is null when there is no health model; the banner shows only when a model reports a
    // problem.
    const auto* health = m_services.quickActionHealth ? &m_services.quickActionHealth->health() : nullptr;
    m_quickActionsNotice->setVisible(health && health->has_value());
    if (health && health->has_value())
        m_quickActionsNotice->setMessage(QString::fromStdString((*health)->bannerText()));

    // Runs before the loop below so m_chips and m_catalog match index for index.
    rebuildChips();
    const auto& selected = model.selectedActionID();
    const std::int64_t staged = model.stagedCount();
    const QColor accent = uiColor(UiColor::accent, palette());
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        const ActionDescriptor& d = m_catalog[i];
        QPushButton* chip = m_chips[i];
        const bool chosen = selected && d.id == *selected;
        const bool disabled = d.disabledReason.has_value();
        {
            // Blocking signals keeps setChecked from firing the chip's toggled handler, which
            // would choose the action and call refresh() again.
            const QSignalBlocker quiet(chip);
            chip->setChecked(chosen);
        }
        // A disabled action with a Transcription pane still opens it; without one it is off.
        chip->setEnabled(!disabled || m_services.transcription.hasSettingsPane());
        chip->setAccessibleName(uiString(accessibilityText(d, chosen, staged)));
        chip->setAccessibleDescription(disabled ? uiString(*d.disabledReason) : QString());
        chip->setToolTip(uiString(d.help));
        chip->setProperty("disabledReason", disabled);
        const int h = scaledMetric(11, scale);
        const int v = scaledMetric(5, scale);
        const QString fg = chosen ? QStringLiteral("white")
                                  : uiColor(disabled ? UiColor::tertiary : UiColor::primary, palette()).name();
        const QString bg = chosen ? accent.name() : QStringLiteral("rgba(128, 128, 128, 38)");
        // The radius is half the chip's height, giving round ends. Example: v = 5 at scale 1 and a
        // font height of 16 give (2·5 + 16) / 2 = 13 pixels on a 26 pixel chip.
        const QString style = (QStringLiteral("QPushButton { border: none; border-radius: %1px; padding: %2px %3px; "
                                           "background: %4; color: %5; }")
                                .arg((2 * v + chip->fontMetrics().height()) / 2)
                                .arg(v)
                                .arg(h)
                                .arg(bg, fg))
                            + focusRingStyle(QStringLiteral("QPushButton"), chosen ? QColor(Qt::white) : accent, v, h);
        // Setting a style sheet restyles the widget, so it is only set when the text differs.
        if (chip->styleSheet() != style)
            chip->setStyleSheet(style);
    }

    const bool transcribing = selected && selected->is<ActionID::Transcribe>();
    // Run options matter only for transcription; their values come from the stored options and the
    // active resolution.
    m_runOptions->setVisible(transcribing);
    if (transcribing) {
        const auto resolution = transcription.activeResolution();
        m_runOptions->setValues(uiString(transcription.runSummary(resolution, transcription.options())),
                                uiString(transcription.priceDetails()), transcription.hasSettingsPane());
    }

    refreshTrimBar();
    const auto note = currentSubtitleNote();
    m_subtitleNote->setVisible(note.has_value());
    // The circled i marks the note as information.
    if (note)
        m_subtitleNote->setText(QStringLiteral("\u24D8 ") + uiString(*note));
    m_dropZone->setSummary(uiString(currentDropSummary()));

    // The convert row needs at least one staged item; with none, its contents are left as they
    // were.
    m_convertRow->setVisible(staged >= 1);
    if (staged >= 1) {
        m_convertHelp->setVisible(model.hasStagedRecoveryItems());
        m_convertHelp->setText(uiString(model.trimAndConvertHelp()));
        const QString title = uiString(currentConvertTitle());
        m_convertButton->setText(buttonText(title));
        m_convertButton->setAccessibleName(title);
        m_convertButton->setToolTip(title);
        // Nothing is converted until an action is chosen, and the button's colour below follows
        // this state.
        m_convertButton->setEnabled(selected.has_value());
        // The prominent style: the accent colour behind white text while it can be clicked.
        const QColor back = m_convertButton->isEnabled() ? accent : uiColor(UiColor::tertiary, palette());
        const QString style = QStringLiteral("QPushButton#convertButton { background: %1; color: white; "
                                             "border: none; border-radius: %2px; padding: %3px %4px; }")
                                  .arg(back.name())
                                  .arg(scaledMetric(5, scale))
                                  .arg(scaledMetric(4, scale))
                                  .arg(scaledMetric(12, scale))
                            + focusRingStyle(QStringLiteral("QPushButton#convertButton"), Qt::white, scaledMetric(4, scale),
                                        scaledMetric(12, scale));
        // As with the chips, the style is only reset when it changed.
        if (m_convertButton->styleSheet() != style)
            m_convertButton->setStyleSheet(style);
    }

    m_recordAction->setEnabled(static_cast<bool>(m_services.showRecordingPanel));
    m_fileTrimAction->setEnabled(toolsPresent && static_cast<bool>(m_services.chooseFileToTrim));
    m_addVideosAction->setEnabled(toolsPresent);
    m_settingsAction->setEnabled(static_cast<bool>(m_services.openSettings));
    m_clearFinishedAction->setEnabled(model.hasFinishedItems());
    // A disabled toolbar button tells why in its tooltip.
    auto explain = [](QAction* action, std::string_view title, std::optional<std::string_view> reason) {
        // A disabled action given a reason gets a tooltip of the title, an em dash and the reason;
        // otherwise just the title.
        action->setToolTip(action->isEnabled() || !reason ? uiString(title) : uiString(title) + QStringLiteral(" \u2014 ") + uiString(*reason));
    };
    // Actions that depend on the tools explain their missing state with the tools reason.
    const std::optional<std::string_view> noTools =
        toolsPresent ? std::nullopt : std::optional<std::string_view>(kToolsMissingReason);
    // With the callback present, the record action is enabled and the tools reason is never shown;
    // only a missing callback shows its own reason.
    explain(m_recordAction, kRecordScreenTitle, m_services.showRecordingPanel ? noTools : kRecordingUnavailableReason);
    explain(m_fileTrimAction, kFileTrimTitle, m_services.chooseFileToTrim ? noTools : kTrimEditorUnavailableReason);
    explain(m_addVideosAction, kAddVideosTitle, noTools);
    explain(m_clearFinishedAction, kClearFinishedTitle, kNothingFinishedReason);
}

void ContentView::refreshTrimBar()
{
    const QueueModel& model = m_services.model;
    const QString start = QString::fromStdString(model.trimStart());
    const QString end = QString::fromStdString(model.trimEnd());
    // Text is only set when it differs: typing already updated the model, and setting equal text
    // would move the cursor while the user types.
    if (m_trimStart->text() != start)
        m_trimStart->setText(start);
    if (m_trimEnd->text() != end)
        m_trimEnd->setText(end);
    const bool inverted = model.isBatchTrimInverted();
    const auto& selected = model.selectedActionID();
    const bool fastCut = selected && selected->is<ActionID::FastCut>();
    // Each field's warning depends on its own text, on whether the range is inverted and on
    // whether Fast Cut is chosen.
    const auto startWarning = shownBatchTrimWarning(batchTrimWarning(model.trimStart(), inverted), fastCut);
    const auto endWarning = shownBatchTrimWarning(batchTrimWarning(model.trimEnd(), inverted), fastCut);
    // A field with a warning gets the warning in its accessible name and tooltip and a red border;
    // without one its style sheet is emptied.
    auto decorate = [](QLineEdit* field, std::string_view name, const std::optional<std::string>& warning) {
        const QString label = uiString(name);
        field->setAccessibleName(warning ? label + QStringLiteral(", ") + QString::fromStdString(*warning) : label);
        field->setToolTip(warning ? QString::fromStdString(*warning) : QString());
        const QString style =
            warning ? QStringLiteral("QLineEdit { border: 1px solid red; border-radius: 5px; }") : QString();
        if (field->styleSheet() != style)
            field->setStyleSheet(style);
        field->setProperty("warning", warning.has_value());
    };
    decorate(m_trimStart, kBatchTrimStartName, startWarning);
    decorate(m_trimEnd, kBatchTrimEndName, endWarning);
    m_trimWarning->setVisible(startWarning || endWarning);
    // The shared warning's tooltip shows the start's warning first, else the end's, else nothing.
    m_trimWarning->setToolTip(QString::fromStdString(startWarning ? *startWarning : endWarning.value_or("")));
    m_trimClear->setVisible(!model.trimStart().empty() || !model.trimEnd().empty());
    // The readout shows only when the two texts give a range length.
    const auto duration = trimRangeDuration(model.trimStart(), model.trimEnd());
    m_trimReadout->setVisible(duration.has_value());
    if (duration)
        m_trimReadout->setText(uiString(trimSelectionText(*duration)));
    // Walks the entries in the order buildBatchTrimBar made them. An entry is enabled only when
    // the offset succeeds, with an empty start read as zero and an empty end as no time.
    std::size_t index = 0;
    for (bool isStart : {true, false}) {
        const std::string& text = isStart ? model.trimStart() : model.trimEnd();
        const auto empty = isStart ? EmptyTrimText::zero : EmptyTrimText::noTime;
        for (double step : kNudgeSteps)
            m_nudgeActions[index++]->setEnabled(offsetTrimText(text, empty, step).has_value());
    }
}

void ContentView::clearBatchTrim()
{
    // Two empty texts clear both bounds in a single undoable step.
    m_services.model.setBatchTrim({}, {}, m_services.undoStack);
}

void ContentView::nudgeBatchTrim(bool start, double step)
{
    QueueModel& model = m_services.model;
    const auto empty = start ? EmptyTrimText::zero : EmptyTrimText::noTime;
    // An offset that fails leaves the trim unchanged; its menu entry is already disabled by
    // refreshTrimBar.
    const auto result = offsetTrimText(start ? model.trimStart() : model.trimEnd(), empty, step);
    if (!result)
        return;
    // Only the nudged bound changes; the other is passed through as it stands, so the undo step
    // restores both.
    if (start)
        model.setBatchTrim(*result, model.trimEnd(), m_services.undoStack);
    else
        model.setBatchTrim(model.trimStart(), *result, m_services.undoStack);
}

} // namespace kestrova::app
