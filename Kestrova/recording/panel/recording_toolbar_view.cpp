/*
 * Builds the recording toolbar as one vertical stack of rows and redraws all of them from the
 * session in refresh(). refresh runs at the end of construction, on every session change through
 * its observer, on screen changes, on a new UI scale and when the handoff notice is set. Optional
 * rows come from the builders in RecordingToolbarParts; a missing builder leaves a null member
 * that refresh skips. The session is read through a pointer whose observer is removed in the
 * destructor, so the session must outlive the view.
 */
#include "Kestrova/recording/panel/recording_toolbar_view.h"

#include "Kestrova/recording/panel/recording_confirmation_block.h"
#include "Kestrova/recording/panel/recording_controls_row.h"
#include "Kestrova/recording/panel/recording_panel_texts.h"
#include "Kestrova/recording/recording_status_texts.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"

#include "presets_model/product_identity.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kestrova::app {

namespace texts = recording_panel_texts;

namespace {

constexpr double kToolbarRowSpacing = 12;
constexpr double kMargin = 14;
constexpr double kHeaderSpacing = 10;
constexpr double kSourceIconSize = 14;
constexpr double kGuideIconSize = 16;

// The default for screenWidths when the services give none: the visible frame width of each
// connected screen.
std::vector<double> everyScreenWidth()
{
    std::vector<double> widths;
    for (const QScreen* screen : QGuiApplication::screens())
        widths.push_back(visibleFrameOf(screen)->width());
    return widths;
}

// The source kind's picture; a display stands in while nothing is chosen.
QIcon sourceIcon(const std::optional<RecordingTarget>& target)
{
    QStyle* style = QApplication::style();
    // With no target yet, the display picture is used; each theme icon falls back to a style icon
    // when the theme lacks it.
    switch (target ? target->mode : RecordingMode::display) {
    case RecordingMode::display: return QIcon::fromTheme(QStringLiteral("video-display"), style->standardIcon(QStyle::SP_ComputerIcon));
    case RecordingMode::window: return QIcon::fromTheme(QStringLiteral("window-new"), style->standardIcon(QStyle::SP_TitleBarNormalButton));
    case RecordingMode::app: return QIcon::fromTheme(QStringLiteral("application-x-executable"), style->standardIcon(QStyle::SP_DesktopIcon));
    case RecordingMode::area: return QIcon::fromTheme(QStringLiteral("zoom-select"), style->standardIcon(QStyle::SP_FileDialogDetailedView));
    }
    return {};
}

// The icon's picture at `side`: theme and style icons often come in small pictures only, and a
// QIcon never draws larger than its largest, so a smaller one is enlarged.
QPixmap pictureAt(const QIcon& icon, int side)
{
    QPixmap picture = icon.pixmap(side, side);
    // A null picture, or one already at least `side` tall in device-independent pixels, is
    // returned as it is.
    if (picture.isNull() || picture.deviceIndependentSize().height() >= side)
        return picture;
    const qreal ratio = picture.devicePixelRatio();
    // Scaled in device pixels, then the ratio is put back: at ratio 2 with side 16 the picture
    // becomes 32 by 32 device pixels and still measures 16 points.
    picture = picture.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(ratio);
    return picture;
}

QColor pillColor(RecordingPillTint tint, const QPalette& palette)
{
    switch (tint) {
    case RecordingPillTint::red: return uiColor(UiColor::red, palette);
    case RecordingPillTint::orange: return uiColor(UiColor::orange, palette);
    case RecordingPillTint::green: return uiColor(UiColor::green, palette);
    case RecordingPillTint::grey: break;
    }
    // Grey, and any value outside the enum, use the secondary colour.
    return uiColor(UiColor::secondary, palette);
}

QLabel* makeLabel(QWidget* parent, const char* name, double size, bool secondary, const LivePreferences& preferences)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text, so session strings such as error messages are never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (secondary)
        applyTextColor(label, UiColor::secondary);
    ScaledFontModifier::apply(label, {.size = size}, preferences);
    return label;
}

} // namespace

RecordingToolbarView::RecordingToolbarView(RecordingToolbarServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    // Both pointers are dereferenced throughout, starting with the font on the next lines.
    Q_ASSERT(m_services.session && m_services.preferences);
    if (!m_services.screenWidths)
        m_services.screenWidths = everyScreenWidth;
    setObjectName(QStringLiteral("recording.toolbar"));
    setAutoFillBackground(true);
    ScaledFontModifier::apply(this, {.size = 13}, *m_services.preferences);
    // The layout attaches itself to this widget; every build step below adds its rows through
    // layout().
    new QVBoxLayout(this);

    // The build order is the rows' top-to-bottom order in the toolbar.
    buildHeader();
    buildSummaries();
    buildTakeRows();
    buildNotices();

    // Must be read before the first refresh, which uses it for the fixed width.
    m_availableWidth = narrowestScreenWidth();
    watchScreens();
    m_observer = m_services.session->addObserver([this] { refresh(); });
    // Seeded before the first refresh so that refresh does not count the starting saved take as a
    // change.
    m_lastSavedURL = m_services.session->state().savedURL;
    followUIScale(this, *m_services.preferences, [this](double scale) { applyScale(scale); });
    refresh();
}

RecordingToolbarView::~RecordingToolbarView()
{
    m_services.session->removeObserver(m_observer);
}

void RecordingToolbarView::buildHeader()
{
    const LivePreferences& preferences = *m_services.preferences;
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("recording.header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);

    auto* title = new QLabel(uiString(presets::ProductIdentity::productName), header);
    title->setObjectName(QStringLiteral("recording.title"));
    ScaledFontModifier::apply(title, {.size = 13, .weight = QFont::DemiBold}, preferences);
    row->addWidget(title, 0, Qt::AlignVCenter);

    m_pill = new QLabel(header);
    m_pill->setObjectName(QStringLiteral("recording.status"));
    m_pill->setTextFormat(Qt::PlainText);
    m_pill->setAccessibleName(uiString(texts::kStatusName));
    ScaledFontModifier::apply(m_pill, {.size = 10}, preferences);
    row->addWidget(m_pill, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_guideButton = new QToolButton(header);
    m_guideButton->setObjectName(QStringLiteral("recording.guide"));
    m_guideButton->setIcon(symbolIcon("questionmark.circle"));
    m_guideButton->setAutoRaise(true);
    m_guideButton->setAccessibleName(uiString(texts::kGuideTitle));
    if (m_services.parts.guide) {
        m_guideButton->setToolTip(uiString(texts::kGuideTitle));
    } else {
        m_guideButton->setToolTip(uiString(texts::kGuideUnavailable));
        m_guideButton->setAccessibleDescription(uiString(texts::kGuideUnavailable));
    }
    connect(m_guideButton, &QToolButton::clicked, this, [this] { toggleGuide(); });
    row->addWidget(m_guideButton, 0, Qt::AlignVCenter);

    layout()->addWidget(header);
    // Clicks on the title and the pill pass through to the header beneath them.
    for (QWidget* item : {static_cast<QWidget*>(title), static_cast<QWidget*>(m_pill)})
        item->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The header's spacing follows the UI scale independently of applyScale.
    followUIScale(header, preferences, [row](double scale) { row->setSpacing(scaledMetric(kHeaderSpacing, scale)); });
}

void RecordingToolbarView::buildSummaries()
{
    const LivePreferences& preferences = *m_services.preferences;
    auto* source = new QWidget(this);
    auto* sourceRow = new QHBoxLayout(source);
    sourceRow->setContentsMargins(0, 0, 0, 0);
    m_sourceIcon = new QLabel(source);
    m_sourceIcon->setObjectName(QStringLiteral("recording.source.icon"));
    sourceRow->addWidget(m_sourceIcon, 0, Qt::AlignTop);
    m_sourceSummary = makeLabel(source, "recording.source.summary", 11, true, preferences);
    m_sourceSummary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_sourceSummary->setAccessibleName(uiString(texts::kSourceSummaryName));
    sourceRow->addWidget(m_sourceSummary, 1);
    layout()->addWidget(source);

    // The source row sits between the source summary and the controls row; refresh shows one of
    // the two at a time.
    buildSourceRow();

    m_controls = new RecordingControlsRow(*m_services.session, preferences, this);
    layout()->addWidget(m_controls);

    // Audio and output are both plain labels; refresh hides the output row when its text is empty.
    m_audio = addTextRow("recording.audio.summary", 10, true);
    m_audio->setAccessibleName(uiString(texts::kAudioSummaryName));
    m_output = addTextRow("recording.output.summary", 10, true);
    m_output->setAccessibleName(uiString(texts::kOutputSummaryName));
}

// Row 3 while no take runs: the source picker, a divider, then the capture controls ending in
// Record; arranged by arrangeSourceRow() for the layout in force.
void RecordingToolbarView::buildSourceRow()
{
    m_capture = new QWidget(this);
    m_capture->setObjectName(QStringLiteral("recording.capture"));
    // A QBoxLayout rather than a fixed direction, so arrangeSourceRow can switch it between a
    // column and a row.
    auto* sourceRow = new QBoxLayout(QBoxLayout::TopToBottom, m_capture);
    sourceRow->setContentsMargins(0, 0, 0, 0);
    if (m_services.parts.sourcePicker) {
        m_sourcePicker = m_services.parts.sourcePicker(m_capture);
        sourceRow->addWidget(m_sourcePicker);
    }
    m_sourceDivider = new QFrame(m_capture);
    sourceRow->addWidget(m_sourceDivider);
    auto* controls = new QWidget(m_capture);
    auto* controlsRow = new QHBoxLayout(controls);
    controlsRow->setContentsMargins(0, 0, 0, 0);
    // The stretch pushes the capture controls and Record to the right edge.
    controlsRow->addStretch(1);
    if (m_services.parts.captureControls)
        controlsRow->addWidget(m_services.parts.captureControls(controls));
    m_record = makeRecordButton(*m_services.session, *m_services.preferences, controls);
    controlsRow->addWidget(m_record, 0, Qt::AlignVCenter);
    sourceRow->addWidget(controls, 1);
    // Without a picker the divider stays hidden, since arrangeSourceRow returns early in that
    // case.
    m_sourceDivider->setVisible(m_sourcePicker != nullptr);
    layout()->addWidget(m_capture);
}

// Expanded: picker, a line, the controls beneath. Compact: one row with a short upright
// divider when it fits the toolbar, else the picker above the controls.
void RecordingToolbarView::arrangeSourceRow()
{
    if (!m_sourcePicker)
        return;
    auto* sourceRow = static_cast<QBoxLayout*>(m_capture->layout());
    const bool expanded = m_services.session->displayedLayout() == RecordingToolbarLayout::expanded;
    // Record's parent is the controls container built in buildSourceRow, which is the widget
    // measured here.
    QWidget* controls = m_record->parentWidget();
    bool row = false;
    if (!expanded) {
        const int spacing = scaledMetric(12, m_scale);
        // The picker, the controls, a spacing on each side of the divider and one pixel for the
        // divider itself. At scale 1 with 300 and 260 wide parts, that is 585.
        const int needed = m_sourcePicker->sizeHint().width() + controls->sizeHint().width() + 2 * spacing + 1;
        // The toolbar's fixed width less its left and right margins: compact at 620 wide and scale
        // 1 leaves 592, so the 585 above fits on one row.
        const int room = static_cast<int>(std::lround(toolbarWidth())) - 2 * scaledMetric(kMargin, m_scale);
        row = needed <= room;
    }
    sourceRow->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // 12 when expanded or in one row, 10 when the compact parts are stacked.
    sourceRow->setSpacing(scaledMetric(expanded ? 12 : row ? 12 : 10, m_scale));
    m_sourceDivider->setFrameShape(row ? QFrame::VLine : QFrame::HLine);
    // In one row the upright divider is held at 24 scaled pixels; stacked, the height limits are
    // lifted again.
    m_sourceDivider->setMinimumHeight(row ? scaledMetric(24, m_scale) : 0);
    m_sourceDivider->setMaximumHeight(row ? scaledMetric(24, m_scale) : QWIDGETSIZE_MAX);
    // Stacked compact parts have no divider between them.
    m_sourceDivider->setVisible(expanded || row);
    sourceRow->setAlignment(m_sourceDivider, row ? Qt::AlignVCenter : Qt::Alignment());
}

void RecordingToolbarView::buildTakeRows()
{
    // addPart returns null when the part has no builder; refresh's show helper tolerates that.
    m_meters = addPart(m_services.parts.meters, "recording.meters");
    m_takeActions = new RecordingTakeActions(*m_services.session, *m_services.preferences, this);
    layout()->addWidget(m_takeActions);
    m_unfinishedTakes = addPart(m_services.parts.unfinishedTakes, "recording.recovery.list");

    m_cleanup = new QWidget(this);
    auto* cleanupRows = new QVBoxLayout(m_cleanup);
    cleanupRows->setContentsMargins(0, 0, 0, 0);
    auto* notice = new QWidget(m_cleanup);
    auto* noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    auto* warning = new QLabel(notice);
    warning->setObjectName(QStringLiteral("recording.cleanup.icon"));
    followUIScale(warning, *m_services.preferences, [warning](double scale) {
        warning->setPixmap(pictureAt(symbolIcon("exclamationmark.triangle"), scaledMetric(16, scale)));
    });
    noticeRow->addWidget(warning, 0, Qt::AlignTop);
    auto* noticeText = makeLabel(notice, "recording.cleanup.notice", 11, false, *m_services.preferences);
    noticeText->setText(uiString(texts::kCleanupNotice));
    noticeRow->addWidget(noticeText, 1);
    cleanupRows->addWidget(notice);
    if (m_services.parts.cleanupList) {
        QWidget* list = m_services.parts.cleanupList(m_cleanup);
        // refresh finds the list by this object name to enable it, so the two names must match.
        list->setObjectName(QStringLiteral("recording.cleanup.list"));
        cleanupRows->addWidget(list);
    }
    layout()->addWidget(m_cleanup);

    m_error = new QFrame(this);
    m_error->setObjectName(QStringLiteral("recording.error"));
    m_error->setAccessibleName(uiString(texts::kErrorName));
    auto* errorRow = new QHBoxLayout(m_error);
    auto* errorIcon = new QLabel(m_error);
    errorIcon->setObjectName(QStringLiteral("recording.error.icon"));
    followUIScale(errorIcon, *m_services.preferences, [errorIcon](double scale) {
        errorIcon->setPixmap(
            pictureAt(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical), scaledMetric(16, scale)));
    });
    errorRow->addWidget(errorIcon, 0, Qt::AlignTop);
    m_errorText = makeLabel(m_error, "recording.error.text", 11, false, *m_services.preferences);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    errorRow->addWidget(m_errorText, 1);
    layout()->addWidget(m_error);
}

void RecordingToolbarView::buildNotices()
{
    // The remedy, recovery row and saved-take rows are built only when their builders are given.
    m_remedy = addPart(m_services.parts.remedy, "recording.remedy");
    m_recoveryRow = addPart(m_services.parts.recoveryRow, "recording.recovery.row");
    m_savedTake = addPart(m_services.parts.savedTake, "recording.saved");
    m_handoff = addTextRow("recording.handoff.notice", 11, true);
    m_pendingLayout = addTextRow("recording.layout.pending", 10, true);
    // The pending-layout text never changes; refresh only shows or hides it.
    m_pendingLayout->setText(uiString(texts::kPendingLayoutNote));
    m_confirmation = new RecordingConfirmationBlock(*m_services.session, *m_services.preferences, this);
    layout()->addWidget(m_confirmation);

    m_guide = new QWidget(this);
    m_guide->setObjectName(QStringLiteral("recording.guide.row"));
    auto* guideRows = new QVBoxLayout(m_guide);
    guideRows->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(m_guide);
    divider->setFrameShape(QFrame::HLine);
    guideRows->addWidget(divider);
    if (m_services.parts.guide)
        guideRows->addWidget(m_services.parts.guide(m_guide));
    layout()->addWidget(m_guide);
}

QWidget* RecordingToolbarView::addPart(const RecordingToolbarParts::Build& build, const char* name)
{
    if (!build)
        return nullptr;
    QWidget* part = build(this);
    part->setObjectName(QString::fromLatin1(name));
    layout()->addWidget(part);
    return part;
}

QLabel* RecordingToolbarView::addTextRow(const char* name, double size, bool secondary)
{
    QLabel* label = makeLabel(this, name, size, secondary, *m_services.preferences);
    layout()->addWidget(label);
    return label;
}

void RecordingToolbarView::watchScreens()
{
    auto watch = [this](QScreen* screen) {
        // Any change to a screen's available area recomputes the narrowest width and redraws.
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { screensChanged(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // A new screen is watched from then on, and its width counts at once.
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        screensChanged();
    });
    // NOTE: queued, so the list of screens no longer holds the one going away.
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); }, Qt::QueuedConnection);
}

double RecordingToolbarView::narrowestScreenWidth() const
{
    // The view's own screenWidths, which the constructor defaults to every connected screen.
    return app::narrowestScreenWidth(m_services.screenWidths());
}

double RecordingToolbarView::toolbarWidth() const
{
    // The session's displayed layout, the current scale and the narrowest screen together decide
    // the width.
    return recordingToolbarWidth(m_services.session->displayedLayout(), m_scale, m_availableWidth);
}

void RecordingToolbarView::screensChanged()
{
    m_availableWidth = narrowestScreenWidth();
    refresh();
}

void RecordingToolbarView::setHandoffNotice(std::optional<std::string> notice)
{
    // The notice lasts until the next change of the saved URL, which refresh detects and clears.
    m_handoffNotice = std::move(notice);
    refresh();
}

void RecordingToolbarView::toggleGuide()
{
    // The view does not show the guide itself; the session change comes back through the observer,
    // and refresh shows the row.
    m_services.session->setShowingGuide(!m_services.session->state().showingGuide);
}

void RecordingToolbarView::applyScale(double scale)
{
    // Stored first: the metrics below and the refresh that follows all read m_scale.
    m_scale = scale;
    auto* rows = static_cast<QVBoxLayout*>(layout());
    rows->setSpacing(scaledMetric(kToolbarRowSpacing, scale));
    const int margin = scaledMetric(kMargin, scale);
    rows->setContentsMargins(margin, margin, margin, margin);
    const int icon = scaledMetric(kSourceIconSize, scale);
    m_sourceIcon->setFixedSize(icon, icon);
    const int guideIcon = scaledMetric(kGuideIconSize, scale);
    m_guideButton->setIconSize(QSize(guideIcon, guideIcon));
    refresh();
}

void RecordingToolbarView::refresh()
{
    RecordingSessionControlling& session = *m_services.session;
    const RecordingSessionState& state = session.state();
    // A notice belongs to one saved take, so a different saved URL, or none, drops it before the
    // rows are chosen.
    if (state.savedURL != m_lastSavedURL) {
        m_lastSavedURL = state.savedURL;
        m_handoffNotice.reset();
    }
    const RecordingToolbarRows rows = recordingToolbarRows(session, m_handoffNotice.has_value());
    const RecordingControlsContent controls = recordingControlsContent(session);

    const QString status = uiString(session.statusText());
    m_pill->setText(status);
    m_pill->setAccessibleDescription(status);
    // The tint follows recordingStatusPhase of the state, which may differ from the raw phase.
    const QColor tint = pillColor(recordingPillTint(recordingStatusPhase(state)), palette());
    const int vertical = scaledMetric(4, m_scale);
    const int horizontal = scaledMetric(8, m_scale);
    // The radius is half the pill's full height: with a font 16 pixels high and 4 pixels of
    // vertical padding it is (16 + 8) / 2 = 12, giving round ends.
    m_pill->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(%1, %2, %3, 0.09); border-radius: %4px; "
                                         "padding: %5px %6px; }")
                              .arg(tint.red())
                              .arg(tint.green())
                              .arg(tint.blue())
                              .arg((m_pill->fontMetrics().height() + 2 * vertical) / 2)
                              .arg(vertical)
                              .arg(horizontal));
    // A guide part must exist as well; with no guide the button stays disabled whatever the rows
    // say.
    m_guideButton->setEnabled(rows.guideButtonEnabled && m_services.parts.guide);

    const QString summary = uiString(session.targetSummary());
    m_sourceSummary->setText(summary);
    m_sourceSummary->setToolTip(summary);
    m_sourceSummary->setAccessibleDescription(summary);
    // Two lines at most; the tooltip holds the rest.
    m_sourceSummary->setMaximumHeight(2 * m_sourceSummary->fontMetrics().lineSpacing());
    const int icon = scaledMetric(kSourceIconSize, m_scale);
    m_sourceIcon->setPixmap(pictureAt(sourceIcon(state.target), icon));

    // The source row and the controls row are shown alternately, one per state.
    m_capture->setVisible(!rows.controls);
    // Arranged after the visibility change and before the width is fixed, using the width computed
    // from the current layout and scale.
    arrangeSourceRow();
    m_capture->setEnabled(controls.captureControlsEnabled);
    m_record->setEnabled(controls.recordEnabled);
    m_controls->setVisible(rows.controls);
    m_controls->apply(controls);

    const QString audio = uiString(session.audioSummary());
    m_audio->setText(audio);
    m_audio->setAccessibleDescription(audio);
    const QString output = uiString(session.outputSizeText());
    m_output->setText(output);
    m_output->setAccessibleDescription(output);
    m_output->setVisible(rows.outputSize);

    auto show = [](QWidget* row, bool shown) {
        if (row)
            row->setVisible(shown);
    };
    show(m_meters, rows.meters);
    m_takeActions->setVisible(rows.takeActions);
    m_takeActions->setEnabled(rows.takeActionsEnabled);
    show(m_unfinishedTakes, rows.unfinishedTakes);
    // Optional parts are enabled only when they were built.
    if (m_unfinishedTakes)
        m_unfinishedTakes->setEnabled(rows.noticeListsEnabled);
    m_cleanup->setVisible(rows.cleanup);
    if (QWidget* list = m_cleanup->findChild<QWidget*>(QStringLiteral("recording.cleanup.list")))
        list->setEnabled(rows.noticeListsEnabled);

    m_error->setVisible(rows.error);
    const QString error = state.errorMessage ? uiString(*state.errorMessage) : QString();
    m_errorText->setText(error);
    m_error->setAccessibleDescription(error);
    const int errorMargin = scaledMetric(10, m_scale);
    // The error row's margins and corner radius are recomputed on every refresh, so they follow
    // the scale.
    m_error->layout()->setContentsMargins(errorMargin, errorMargin, errorMargin, errorMargin);
    const QColor fill = palette().color(QPalette::Text);
    // The selector names the frame by its object name, with the dot escaped, so the fill does not
    // reach the labels inside, which are QFrames too.
    m_error->setStyleSheet(QStringLiteral("QFrame#recording\\.error { background-color: rgba(%1, %2, %3, 0.08); "
                                          "border-radius: %4px; }")
                               .arg(fill.red())
                               .arg(fill.green())
                               .arg(fill.blue())
                               .arg(scaledMetric(8, m_scale)));

    show(m_remedy, rows.remedy);
    show(m_recoveryRow, rows.recoveryRow);
    if (m_recoveryRow)
        m_recoveryRow->setEnabled(rows.recoveryRowEnabled);
    show(m_savedTake, rows.savedTake);
    m_handoff->setText(m_handoffNotice ? uiString(*m_handoffNotice) : QString());
    m_handoff->setVisible(rows.handoffNotice);
    m_pendingLayout->setVisible(rows.pendingLayout);
    m_confirmation->setVisible(rows.confirmation);
    m_confirmation->apply(state.confirmation);
    // Like the guide button, the guide row also needs a built guide part.
    m_guide->setVisible(rows.guide && m_services.parts.guide);

    // The width is set last, once every row's visibility is settled.
    setFixedWidth(static_cast<int>(std::lround(toolbarWidth())));
    // Emitted after every refresh, once all rows and the width are current.
    emit refreshed();
}

} // namespace kestrova::app
