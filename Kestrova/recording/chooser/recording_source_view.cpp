/*
 * Builds the modal sheet that lists one mode's recording sources and reports the pick: an area
 * target goes to the onChooseArea callback, any other target to the session's selectTarget, and
 * the sheet then accepts. render runs on every session change, search edit, display pick and scale
 * change. While the session is selecting, it shows a loading row; otherwise it asks the list cache
 * for the targets, keyed by a content generation that is raised whenever the session's content
 * differs from the stored copy. The display combo box reuses that generation to refill only for
 * new content, and rows are remade only when the target list differs.
 */
#include "Kestrova/recording/chooser/recording_source_view.h"

#include "Kestrova/recording/chooser/recording_chooser_texts.h"
#include "Kestrova/recording/chooser/recording_mode_icon.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/tab_order.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace texts = recording_chooser_texts;

namespace {

// The preferred sheet size at scale 1 is shrunk to the visible frame less the insets; the
// no-screen sizes cap it when no frame is known.
constexpr double kSheetWidth = 550;
constexpr double kSheetHeight = 460;
constexpr int kWidthInset = 80;
constexpr int kHeightInset = 100;
constexpr int kSourceNoScreenWidth = 1360;
constexpr int kNoScreenHeight = 800;
constexpr int kItemSpacing = 14;
constexpr int kPadding = 24;
constexpr int kRowSpacing = 8;
constexpr double kRowPadding = 8;

// The default for Services::visibleFrame: the size of the frame visibleFrameOf gives for no
// widget, or none.
std::optional<QSize> primaryVisibleFrame()
{
    if (const auto frame = visibleFrameOf(nullptr))
        return frame->size();
    return std::nullopt;
}

// Plain text, so a text containing angle brackets is shown as written rather than read as markup.
QLabel* secondaryText(std::string_view text, double size, const LivePreferences& preferences, QWidget* parent)
{
    auto* label = new QLabel(uiString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyTextColor(label, UiColor::secondary);
    ScaledFontModifier::apply(label, {.size = size}, preferences);
    return label;
}

// Shows a row's title as its tooltip, as written and wrapped. NOTE: a tooltip reads markup, and
// titles come from other programs, so the tip is the escaped title in markup; it is not set as the
// row's tool tip, which Qt would hand screen readers as the row's description, markup and all,
// saying the name over again.
class TitleTip final : public QObject {
public:
    // The tip is built once, and the title is escaped so that any markup in it shows literally.
    TitleTip(QWidget* row, const QString& title)
        : QObject(row), m_tip(QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(title.toHtmlEscaped()))
    {
        // The filter object is a child of the row, so it is deleted along with the row.
        row->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only tooltip events are handled; returning false passes every other event on to the row.
        if (event->type() != QEvent::ToolTip)
            return false;
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), m_tip, static_cast<QWidget*>(watched));
        // Returning true stops the row's own tooltip handling, so only the escaped tip is shown.
        return true;
    }

private:
    QString m_tip;
};

} // namespace

// At scale 2 with a 1000×700 frame: min(1100, 920) = 920 wide and min(920, 600) = 600 high. At
// scale 1 with no frame, the size is 550×460.
QSize recordingSourceSheetSize(double scale, std::optional<QSize> visibleFrame)
{
    const double width = visibleFrame ? visibleFrame->width() - kWidthInset : kSourceNoScreenWidth;
    const double height = visibleFrame ? visibleFrame->height() - kHeightInset : kNoScreenHeight;
    return {static_cast<int>(std::lround(std::min(kSheetWidth * scale, width))),
            static_cast<int>(std::lround(std::min(kSheetHeight * scale, height)))};
}

RecordingSourceView::RecordingSourceView(Services services, RecordingMode mode,
                                         std::function<void(RecordingTarget)> onChooseArea, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)), m_mode(mode), m_onChooseArea(std::move(onChooseArea))
{
    Q_ASSERT(m_services.session && m_services.preferences);
    // Filled with the default here, so applyScale can call visibleFrame without checking it.
    if (!m_services.visibleFrame)
        m_services.visibleFrame = primaryVisibleFrame;
    setObjectName(QStringLiteral("recording.source.sheet"));
    setWindowTitle(uiString(texts::chooseModeTitle(mode)));
    // Window modality blocks input to the window the sheet is opened over.
    setWindowModality(Qt::WindowModal);
    const LivePreferences& preferences = *m_services.preferences;
    ScaledFontModifier::apply(this, {.size = 13}, preferences);

    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(kItemSpacing);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    auto* title = new QLabel(uiString(texts::chooseModeTitle(mode)), this);
    title->setObjectName(QStringLiteral("recording.source.title"));
    title->setTextFormat(Qt::PlainText);
    ScaledFontModifier::apply(title, {.size = 20, .weight = QFont::Bold}, preferences);
    stack->addWidget(title);

    // The middle part is added between the title and the footer, so the layout runs title, lists,
    // Cancel.
    buildMiddle();

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new QPushButton(uiString(texts::kCancel), this);
    cancel->setObjectName(QStringLiteral("recording.source.cancel"));
    // Without auto-default, Enter does not press Cancel as the dialog's default button.
    cancel->setAutoDefault(false);
    // Escape rejects the dialog too, as this button does.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    stack->addLayout(footer);

    // Every session change re-renders; the destructor removes the observer, so the session must
    // outlive the sheet.
    m_observer = m_services.session->addObserver([this] { render(); });
    followUIScale(this, preferences, [this](double scale) { applyScale(scale); });
    render();
}

RecordingSourceView::~RecordingSourceView()
{
    m_services.session->removeObserver(m_observer);
}

void RecordingSourceView::buildMiddle()
{
    const LivePreferences& preferences = *m_services.preferences;
    auto* stack = static_cast<QVBoxLayout*>(layout());

    m_loading = new QWidget(this);
    auto* loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(m_loading);
    // A range of 0 to 0 makes the progress bar a busy indicator with no set amount.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(80);
    spinner->setTextVisible(false);
    spinner->setAccessibleName(uiString(texts::kLoading));
    loadingRow->addWidget(spinner);
    auto* loadingText = new QLabel(uiString(texts::kLoading), m_loading);
    loadingText->setObjectName(QStringLiteral("recording.source.loading"));
    loadingRow->addWidget(loadingText, 1);
    stack->addWidget(m_loading);

    m_lists = new QWidget(this);
    auto* lists = new QVBoxLayout(m_lists);
    lists->setContentsMargins(0, 0, 0, 0);
    lists->setSpacing(kItemSpacing);
    // Only window and app modes search. For other modes m_search stays null, and render uses an
    // empty text.
    if (m_mode == RecordingMode::window || m_mode == RecordingMode::app) {
        m_search = new QLineEdit(m_lists);
        m_search->setObjectName(QStringLiteral("recording.source.search"));
        m_search->setPlaceholderText(uiString(texts::searchPlaceholder(m_mode)));
        m_search->setAccessibleName(uiString(texts::kSearchName));
        m_search->setClearButtonEnabled(true);
        // Each keystroke renders. The cache keeps the built list while the generation, mode,
        // display and exclusions are unchanged.
        connect(m_search, &QLineEdit::textChanged, this, [this] { render(); });
        lists->addWidget(m_search);
    }
    // Only app mode lists by display, so m_displays stays null in every other mode.
    if (m_mode == RecordingMode::app) {
        m_displayRow = new QWidget(m_lists);
        auto* row = new QHBoxLayout(m_displayRow);
        row->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(uiString(texts::kOnDisplay), m_displayRow);
        m_displays = new QComboBox(m_displayRow);
        m_displays->setObjectName(QStringLiteral("recording.source.displayPicker"));
        m_displays->setAccessibleName(uiString(texts::kOnDisplay));
        label->setBuddy(m_displays);
        // activated fires only on a user's choice, not on the setCurrentIndex in render, so
        // rendering does not loop.
        connect(m_displays, &QComboBox::activated, this, [this](int index) {
            // The item data is the display ID stored by showDisplays.
            m_selectedDisplay = m_displays->itemData(index).toUInt();
            render();
        });
        row->addWidget(label);
        row->addWidget(m_displays, 1);
        lists->addWidget(m_displayRow);
    }

    m_scroll = new QScrollArea(m_lists);
    m_scroll->setObjectName(QStringLiteral("recording.source.list"));
    m_scroll->setWidgetResizable(true);
    // An always-visible vertical bar keeps the row width the same whether or not the rows
    // overflow.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A frame, not a stop: Tab goes through its rows. Taking the focus, it would be read out with
    // no name and hand the focus on to its first row, past the search field before it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* rowsHost = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(kRowSpacing);
    m_rows->setAlignment(Qt::AlignTop);
    // The empty label is the layout's first item; showRows keeps index 0 and replaces only what
    // follows it.
    m_empty = secondaryText({}, 13, preferences, rowsHost);
    m_empty->setObjectName(QStringLiteral("recording.source.empty"));
    m_empty->setContentsMargins(0, 20, 0, 20);
    m_rows->addWidget(m_empty);
    m_scroll->setWidget(rowsHost);
    lists->addWidget(m_scroll, 1);

    // A description supplied by the services replaces the mode's built-in one.
    const std::optional<std::string> layerDescription =
        m_services.sourceDescription ? m_services.sourceDescription(m_mode) : std::nullopt;
    QLabel* description = secondaryText(layerDescription ? std::string_view(*layerDescription) : texts::modeDescription(m_mode),
                                        11, preferences, m_lists);
    description->setObjectName(QStringLiteral("recording.source.description"));
    lists->addWidget(description);
    stack->addWidget(m_lists, 1);
}

void RecordingSourceView::showEvent(QShowEvent* event)
{
    // Each appearance starts on the first display; later content changes do not move it.
    const auto& content = m_services.session->state().content;
    // The ID is 0 when there is no content or no display.
    m_selectedDisplay = content && !content->displays.empty() ? content->displays.front().displayID : 0;
    render();
    // It opens where Tab starts (the search field, else the first source): the rows are made
    // after Cancel, and Qt would give its first focus to Cancel.
    if (QWidget* first = firstTabStopAsShown(this))
        first->setFocus(Qt::OtherFocusReason);
    QDialog::showEvent(event);
}

void RecordingSourceView::render()
{
    const RecordingSessionState& state = m_services.session->state();
    // The optionals are compared by value, so an equal snapshot keeps the generation and the
    // cache's list.
    if (state.content != m_content) {
        m_content = state.content;
        ++m_contentGeneration;
    }
    // While selecting, only the loading row shows and nothing else is updated; without content,
    // the lists stay hidden.
    const bool loading = state.phase == RecordingPhase::selecting;
    m_loading->setVisible(loading);
    m_lists->setVisible(!loading && m_content.has_value());
    if (loading || !m_content)
        return;
    // The combo box is refilled only once per content generation, so an unchanged list is not
    // rebuilt on each keystroke.
    if (m_displays && m_displaysGeneration != m_contentGeneration)
        showDisplays(*m_content);
    if (m_displays) {
        // findData gives -1 for a display that is no longer present, and index -1 leaves the box
        // without a current item.
        const int index = m_displays->findData(m_selectedDisplay);
        m_displays->setCurrentIndex(index);
    }

    RecordingSourceListInput input{.mode = m_mode,
                                   .content = &*m_content,
                                   .excludedWindowIDs = m_services.session->currentExcludedWindowIDs(),
                                   .selectedDisplay = m_selectedDisplay,
                                   .displayName = m_services.displayName ? m_services.displayName
                                                                         : screenDisplayNamer(*m_content)};
    const std::string search = m_search ? m_search->text().toStdString() : std::string();
    const std::vector<RecordingTarget>& targets = m_cache.list(m_contentGeneration, input, search);
    // Searching uses the trimmed query, so a search of only spaces reports no sources rather than
    // no matches.
    showRows(targets, !recordingSearchQuery(search).empty());
}

void RecordingSourceView::showDisplays(const RecordingShareableContent& content)
{
    // Recorded first, so render's generation check sees this content as already shown.
    m_displaysGeneration = m_contentGeneration;
    m_displays->clear();
    const RecordingDisplayNamer name = m_services.displayName ? m_services.displayName : screenDisplayNamer(content);
    for (const RecordingDisplayInfo& display : content.displays)
        m_displays->addItem(uiString(name(display.displayID)), QVariant::fromValue(display.displayID));
}

void RecordingSourceView::showRows(const std::vector<RecordingTarget>& targets, bool searching)
{
    // The text is reset on every call, because the same empty list can mean either no sources or
    // no matches.
    m_empty->setText(uiString(searching ? texts::kNoMatches : texts::kNoSources));
    m_empty->setVisible(targets.empty());
    // An equal list keeps the existing rows, so focus and scroll position survive. applyScale
    // clears m_rowsShown so the rows are remade at the new size.
    if (m_rowsShown && targets == m_shown)
        return;
    m_rowsShown = true;
    m_shown = targets;
    // Index 0 is the empty label; each item after it is deleted together with its widget.
    while (m_rows->count() > 1) {
        QLayoutItem* item = m_rows->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const RecordingTarget& target : m_shown)
        m_rows->addWidget(makeRow(target));
    // Rows made after Cancel would follow it in Tab's order.
    orderTabStopsAsShown(this);
}

QWidget* RecordingSourceView::makeRow(const RecordingTarget& target)
{
    const QString title = uiString(target.title);
    // A push button holding a layout lets the whole row take clicks and keyboard focus as one
    // control.
    auto* row = new QPushButton(m_rows->parentWidget());
    row->setObjectName(QStringLiteral("recording.target.") + uiString(target.id()));
    row->setAutoDefault(false);
    new TitleTip(row, title);
    row->setAccessibleName(title);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* content = new QHBoxLayout(row);
    const int padding = scaledMetric(kRowPadding, m_scale);
    content->setContentsMargins(padding, padding, padding, padding);
    auto* icon = new QLabel(row);
    const int side = scaledMetric(16, m_scale);
    icon->setPixmap(recordingModeIcon(target.mode).pixmap(side, side));
    auto* text = new QLabel(title, row);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // Two lines at most; the tooltip holds the rest.
    text->setMaximumHeight(2 * text->fontMetrics().lineSpacing());
    for (QLabel* label : {icon, text})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(icon, 0, Qt::AlignVCenter);
    content->addWidget(text, 1);
    // The button's own size hint counts only its text and icon, neither of which is set, so the
    // layout's hint sets the height.
    row->setMinimumHeight(content->sizeHint().height());
    // The target is captured by value, so the row keeps its own copy when m_shown changes later.
    connect(row, &QPushButton::clicked, this, [this, target] { choose(target); });
    return row;
}

void RecordingSourceView::choose(const RecordingTarget& target)
{
    // In area mode, the target goes to the picker instead of the session, and the picker opens the
    // area selector after the sheet closes.
    if (m_mode == RecordingMode::area) {
        if (m_onChooseArea)
            m_onChooseArea(target);
    } else {
        m_services.session->selectTarget(target);
    }
    // Every choice closes the sheet as accepted.
    accept();
}

void RecordingSourceView::applyScale(double scale)
{
    m_scale = scale;
    // The size depends on both the scale and the current visible frame, so both are read again on
    // each scale change.
    setFixedSize(recordingSourceSheetSize(scale, m_services.visibleFrame()));
    // Row padding and icon size are fixed when a row is made, so the rows must be rebuilt at the
    // new scale.
    m_rowsShown = false;
    render();
}

} // namespace kestrova::app
