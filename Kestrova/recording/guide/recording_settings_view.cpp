/*
 * Builds the Recording pane of the Settings window. It holds a scrolling column with a header, one
 * card per toolbar layout, a note about a pending layout change, buttons to open or copy the
 * guide, and a troubleshooting section. A session observer calls refresh, which sets the card
 * selection and the note from the session, and the diagnostics button from two flags. Without a
 * session, the cards and the guide button are disabled with a tooltip. Diagnostics are gathered on
 * a worker thread. The result is posted back through the executor, and a QPointer drops it if the
 * pane has gone by then.
 */
#include "Kestrova/recording/guide/recording_settings_view.h"

#include "Kestrova/recording/guide/recording_guide_texts.h"
#include "Kestrova/recording/guide/recording_guide_view.h"
#include "Kestrova/recording/guide/recording_layout_preview.h"
#include "Kestrova/recording/guide/recording_settings_texts.h"
#include "Kestrova/recording/recording_session_controlling.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace texts = recording_settings_texts;

namespace {

// Pane size at scale 1; the height never passes 640 px at any scale.
constexpr double kPaneWidth = 560;
constexpr double kPaneHeight = 420;
// A cap in pixels, applied after scaling.
constexpr double kPaneHeightCap = 640;
constexpr double kColumnSpacing = 18;
constexpr double kColumnPadding = 24;
constexpr double kHeaderSpacing = 6;
constexpr double kCardPadding = 12;
constexpr double kCardSpacing = 14;
constexpr double kCardColumnSpacing = 8;
constexpr qreal kCardRadius = 12;

QLabel* makeText(QWidget* parent, std::string_view text, ScaledFontSpec font, bool secondary,
                 const LivePreferences& preferences)
{
    auto* label = new QLabel(uiString(text), parent);
    // Plain text, so a string is never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (secondary)
        applyTextColor(label, UiColor::secondary);
    ScaledFontModifier::apply(label, font, preferences);
    return label;
}

// A ring, filled with a dot when selected, in the accent colour.
QPixmap selectionMark(bool selected, const QColor& accent, qreal ratio)
{
    constexpr int kSize = 16;
    // Sized in device pixels, with the ratio set, so the 16-unit drawing stays sharp on
    // high-density screens.
    QPixmap mark(QSize(kSize, kSize) * ratio);
    mark.setDevicePixelRatio(ratio);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accent, 1.5));
    painter.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        // Inset 4.5 on each side, leaving a dot 7 units across.
        painter.drawEllipse(QRectF(4.5, 4.5, kSize - 9, kSize - 9));
    }
    return mark;
}

// While a take is active the accessory discovery waits: it may load the system while recording.
bool mayDiscoverAccessories(const RecordingSessionControlling* session)
{
    // With no session nothing can be recording, so discovery may run.
    return !session || !isTakeActive(*session);
}

} // namespace

RecordingLayoutCard::RecordingLayoutCard(RecordingToolbarLayout layout, const LivePreferences& preferences,
                                         QWidget* parent)
    : ChoiceCard(parent), m_layout(layout)
{
    setObjectName(QStringLiteral("recording.layout.") + uiString(rawValue(layout)));
    setAccessibleName(QString::fromStdString(texts::layoutCardName(layout)));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    // Spacing stays in pixels; only the card's padding scales.
    row->setSpacing(static_cast<int>(kCardSpacing));
    m_mark = new QLabel(this);
    row->addWidget(m_mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(static_cast<int>(kCardColumnSpacing));
    column->addWidget(makeText(this, texts::layoutTitle(layout), {.size = 13, .weight = QFont::Bold}, false, preferences));
    column->addWidget(makeText(this, texts::layoutDescription(layout), {.size = 11}, true, preferences));
    auto* preview = new RecordingLayoutPreview(layout, this);
    ScaledFontModifier::apply(preview, {.size = 10}, preferences);
    column->addWidget(preview);
    row->addLayout(column, 1);
    // The texts let clicks through so the card itself is pressed. The preview already ignores the
    // mouse.
    for (QLabel* label : findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    followUIScale(this, preferences, [row](double scale) {
        const int padding = scaledMetric(kCardPadding, scale);
        row->setContentsMargins(padding, padding, padding, padding);
    });
    // Sets the initial ring and accessible description.
    setSelected(false);
}

void RecordingLayoutCard::setSelected(bool selected)
{
    m_selected = selected;
    setChecked(selected);
    setAccessibleDescription(uiString(selected ? texts::kSelected : texts::kNotSelected));
    // The mark is redrawn at the current pixel ratio and accent colour on every change.
    m_mark->setPixmap(selectionMark(selected, uiColor(UiColor::accent, palette()), devicePixelRatioF()));
    update();
}

void RecordingLayoutCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = uiColor(UiColor::accent, palette());
    const QColor primary = palette().color(QPalette::WindowText);
    QPainterPath shape;
    // Inset by half a pixel, so the one-pixel border is not clipped at the edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    // Selected: an accent tint at 6% and a border at 55%. Otherwise a faint text-colour fill and
    // border.
    painter.fillPath(shape, m_selected ? withAlpha(accent, 0.06) : withAlpha(primary, 0.025));
    painter.setPen(QPen(m_selected ? withAlpha(accent, 0.55) : withAlpha(primary, 0.1), 1));
    painter.drawPath(shape);
    // The focus ring is drawn over the ordinary border.
    if (hasFocus()) {
        painter.setPen(QPen(accent, 2));
        painter.drawPath(shape);
    }
}

RecordingSettingsView::RecordingSettingsView(RecordingSettingsServices services, QWidget* parent)
    : QScrollArea(parent), m_services(std::move(services))
{
    Q_ASSERT(m_services.preferences && m_services.executor);
    // The pane makes and owns a clipboard when none is given, so later code can always dereference
    // m_services.clipboard.
    if (!m_services.clipboard) {
        m_ownClipboard = std::make_unique<QtClipboard>();
        m_services.clipboard = m_ownClipboard.get();
    }
    const LivePreferences& preferences = *m_services.preferences;
    setObjectName(QStringLiteral("recording.settings"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    ScaledFontModifier::apply(this, {.size = 13}, preferences);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->addWidget(buildHeader(content));
    for (RecordingToolbarLayout layout : kAllRecordingToolbarLayouts) {
        auto* card = new RecordingLayoutCard(layout, preferences, content);
        connect(card, &QAbstractButton::clicked, this, [this, layout] { chooseLayout(layout); });
        // m_cards is indexed by the layout's underlying value, the same index card() reads.
        m_cards[static_cast<std::size_t>(layout)] = card;
        column->addWidget(card);
    }
    m_pendingLayout = makeText(content, texts::kPendingLayoutNote, {.size = 13}, true, preferences);
    m_pendingLayout->setObjectName(QStringLiteral("recording.settings.layout.pending"));
    column->addWidget(m_pendingLayout);
    column->addWidget(makeText(content, texts::kSameCapabilities, {.size = 11}, true, preferences));
    // buildGuideRow sets m_guide, which the no-session branch below uses.
    column->addWidget(buildGuideRow(content));
    column->addWidget(buildTroubleshooting(content));
    column->addStretch(1);
    setWidget(content);

    // The observer is added only with a session, matching the condition the destructor removes it
    // under.
    if (!m_services.session) {
        for (RecordingLayoutCard* card : m_cards) {
            card->setEnabled(false);
            card->setToolTip(uiString(texts::kRecordingUnavailable));
        }
        m_guide->setEnabled(false);
        m_guide->setToolTip(uiString(texts::kRecordingUnavailable));
        m_guide->setAccessibleDescription(uiString(texts::kRecordingUnavailable));
    } else {
        m_observer = m_services.session->addObserver([this] { refresh(); });
    }
    followUIScale(this, preferences, [this](double scale) { applyScale(scale); });
    // Shows the initial state without waiting for a session change.
    refresh();
}

RecordingSettingsView::~RecordingSettingsView()
{
    if (m_services.session)
        m_services.session->removeObserver(m_observer);
}

QWidget* RecordingSettingsView::buildHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        makeText(header, texts::kHeaderTitle, {.size = 20, .weight = QFont::DemiBold}, false, *m_services.preferences));
    column->addWidget(makeText(header, texts::kHeaderSubtitle, {.size = 12}, true, *m_services.preferences));
    followUIScale(header, *m_services.preferences,
                  [column](double scale) { column->setSpacing(scaledMetric(kHeaderSpacing, scale)); });
    return header;
}

QWidget* RecordingSettingsView::buildGuideRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_guide = new QPushButton(uiString(kRecordingGuideTitle), row);
    m_guide->setObjectName(QStringLiteral("recording.settings.guide"));
    connect(m_guide, &QPushButton::clicked, this, [this] { showGuide(); });
    buttons->addWidget(m_guide);
    m_copyInstructions = new QPushButton(uiString(kCopyRecordingInstructions), row);
    m_copyInstructions->setObjectName(QStringLiteral("recording.instructions.copy"));
    connect(m_copyInstructions, &QPushButton::clicked, this,
            [this] { copyRecordingInstructions(*m_services.clipboard); });
    buttons->addWidget(m_copyInstructions);
    buttons->addStretch(1);
    return row;
}

QWidget* RecordingSettingsView::buildTroubleshooting(QWidget* parent)
{
    const LivePreferences& preferences = *m_services.preferences;
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(section);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(makeText(section, texts::kTroubleshooting, {.size = 13, .weight = QFont::DemiBold}, false,
                               preferences));
    column->addWidget(makeText(section, texts::kTroubleshootingNote, {.size = 11}, true, preferences));
    auto* row = new QHBoxLayout();
    m_diagnostics = new QPushButton(section);
    m_diagnostics->setObjectName(QStringLiteral("recording.diagnostics.copy"));
    connect(m_diagnostics, &QPushButton::clicked, this, [this] { copyDiagnostics(); });
    if (!m_services.diagnostics) {
        m_diagnostics->setToolTip(uiString(texts::kDiagnosticsUnavailable));
        m_diagnostics->setAccessibleDescription(uiString(texts::kDiagnosticsUnavailable));
    }
    row->addWidget(m_diagnostics);
    row->addStretch(1);
    column->addLayout(row);
    return section;
}

QSize RecordingSettingsView::paneSize(double scale)
{
    return {scaledMetric(kPaneWidth, scale),
            static_cast<int>(std::lround(std::min(kPaneHeight * scale, kPaneHeightCap)))};
}

RecordingLayoutCard* RecordingSettingsView::card(RecordingToolbarLayout layout) const
{
    return m_cards[static_cast<std::size_t>(layout)];
}

void RecordingSettingsView::chooseLayout(RecordingToolbarLayout layout)
{
    if (!m_services.session)
        return;
    // Choosing the selected card again stores the same value again.
    RecordingPreferences preferences = m_services.session->state().preferences;
    preferences.layout = layout;
    m_services.session->setPreferences(std::move(preferences));
    refresh();
}

void RecordingSettingsView::showGuide()
{
    if (!m_services.session)
        return;
    // Brings the controls panel up first; the guide is shown inside it.
    if (m_services.showControls)
        m_services.showControls();
    // A pending question keeps the panel to itself; the guide would hide it.
    if (!m_services.session->state().confirmation)
        m_services.session->setShowingGuide(true);
}

void RecordingSettingsView::copyDiagnostics()
{
    // Ignores clicks while a report is being gathered, or when there is no service.
    if (m_copyingDiagnostics || !m_services.diagnostics)
        return;
    m_copyingDiagnostics = true;
    m_diagnosticsCopied = false;
    // Disables the button and shows the collecting title before the slow part starts.
    refresh();
    // The displays part is gathered here on the GUI thread; only the accessories part runs on the
    // worker.
    std::string displays = m_services.diagnostics.displaysReport();
    const bool discover = mayDiscoverAccessories(m_services.session);
    // Only one report at a time: the button stays disabled until this one is back.
    m_discovery = base::OwnedThread([append = m_services.diagnostics.appendAccessories, executor = m_services.executor,
                               self = QPointer<RecordingSettingsView>(this), displays = std::move(displays),
                               discover]() mutable {
        std::string report = append(std::move(displays), discover);
        executor->post([self, report = std::move(report)] {
            // The pane was destroyed while the report was being gathered, so the result is
            // dropped.
            if (!self)
                return;
            self->m_services.clipboard->setText(QString::fromStdString(report));
            self->m_diagnosticsCopied = true;
            self->m_copyingDiagnostics = false;
            self->refresh();
        });
    });
}

void RecordingSettingsView::refresh()
{
    const RecordingSessionControlling* session = m_services.session;
    // Without a session, the default layout is shown as selected.
    const RecordingToolbarLayout selected =
        session ? session->state().preferences.layout : RecordingPreferences{}.layout;
    for (RecordingLayoutCard* card : m_cards)
        card->setSelected(card->layout() == selected);
    m_pendingLayout->setVisible(session && session->hasPendingLayoutChange());

    // Collecting wins over copied. The copied title stays until the next click.
    std::string_view title = texts::kCopyDiagnostics;
    if (m_copyingDiagnostics)
        title = texts::kCollectingDiagnostics;
    else if (m_diagnosticsCopied)
        title = texts::kDiagnosticsCopied;
    m_diagnostics->setText(uiString(title));
    // Disabled without a diagnostics service or while a report is being gathered.
    m_diagnostics->setEnabled(m_services.diagnostics && !m_copyingDiagnostics);
}

void RecordingSettingsView::applyScale(double scale)
{
    // Its width is fixed; it reaches down to the window's bottom when another pane makes the
    // window taller, as the other panes do.
    const QSize size = paneSize(scale);
    setFixedWidth(size.width());
    setMinimumHeight(size.height());
    // With no maximum, the pane can grow to a taller window's bottom.
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(size);
    updateGeometry();
    // This relies on the content's layout being the column built in the constructor.
    auto* column = static_cast<QVBoxLayout*>(widget()->layout());
    column->setSpacing(scaledMetric(kColumnSpacing, scale));
    const int padding = scaledMetric(kColumnPadding, scale);
    column->setContentsMargins(padding, padding, padding, padding);
}

SettingsPane recordingSettingsPane(std::function<RecordingSettingsServices()> services)
{
    // services() runs each time the pane is built, so every view gets a fresh set.
    return {SettingsTab::recording,
            [services = std::move(services)](QWidget* parent) -> QWidget* {
                return new RecordingSettingsView(services(), parent);
            }};
}

} // namespace kestrova::app
