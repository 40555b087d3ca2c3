/*
 * Builds the area selector's content: a canvas over the whole widget and a card with instructions,
 * four number fields, an error line and Cancel and Use buttons. The canvas, the fields and this
 * view share one RecordingAreaSelection. A field's commit writes one component into a copy of the
 * rectangle and sets it, and every changed signal rewrites all four fields and clears the error.
 * confirm commits a field still being typed in, checks the rectangle against the display size,
 * then hands the result to onChoose or shows the error. placeCard keeps the card centred at the
 * bottom after resizes, scale changes and error changes.
 */
#include "Kestrova/recording/chooser/recording_area_view.h"

#include "Kestrova/recording/chooser/recording_area_canvas.h"
#include "Kestrova/recording/chooser/recording_chooser_texts.h"
#include "Kestrova/recording/recording_geometry.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace kestrova::app {

namespace texts = recording_chooser_texts;

namespace {

// Base sizes that go through scaledMetric with the current UI scale before use.
constexpr double kFieldWidth = 70;
constexpr double kCardSpacing = 10;
constexpr double kCardPadding = 16;
constexpr double kCardLift = 24;

// Maps a field index to its component in the order X, Y, Width, Height; any index other than 0 to
// 2 reads the height.
double component(const RecordingRect& rect, int index)
{
    switch (index) {
    case 0: return rect.x;
    case 1: return rect.y;
    case 2: return rect.width;
    default: return rect.height;
    }
}

// Writes with the same index order as component, which commitField and showRect rely on to address
// the same component.
void setComponent(RecordingRect& rect, int index, double value)
{
    switch (index) {
    case 0: rect.x = value; break;
    case 1: rect.y = value; break;
    case 2: rect.width = value; break;
    default: rect.height = value; break;
    }
}

// Plain text format shows the string literally, so an error description is never read as rich
// text.
QLabel* textLabel(std::string_view text, double size, const LivePreferences& preferences, QWidget* parent)
{
    auto* label = new QLabel(uiString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    ScaledFontModifier::apply(label, {.size = size}, preferences);
    return label;
}

} // namespace

// The selection is created in the initializer list, parented to this view, before the canvas that
// keeps a reference to it.
RecordingAreaView::RecordingAreaView(RecordingSize displaySize, RecordingRect initial, RecordingAreaViewCallbacks callbacks,
                                     const LivePreferences& preferences, base::Logger logger, QWidget* parent,
                                     const RecordingScreenPictures& pictures)
    : QWidget(parent), m_selection(new RecordingAreaSelection(displaySize, initial, this)), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("recording.area.view"));
    m_canvas = new RecordingAreaCanvas(*m_selection, std::move(logger), this);
    // Without a compositing manager a translucent window shows black where the display should
    // show through: the display's picture, taken before the selector covers it, stands in.
    if (!recordingDesktopComposites() && pictures)
        m_canvas->setStillPicture(pictures());
    // Built after the canvas and raised above it, so clicks on its fields and buttons reach the
    // card rather than the canvas beneath.
    m_card = buildCard(preferences);
    m_card->raise();
    // Each scale change stores the scale that placeCard uses for the lift, then re-places the
    // card, whose size follows its scaled fonts and spacing.
    followUIScale(this, preferences, [this](double scale) {
        m_scale = scale;
        placeCard();
    });
    // Any change, from the canvas's mouse or from a field, rewrites all four fields and hides an
    // earlier error, since the rectangle it described is gone.
    connect(m_selection, &RecordingAreaSelection::changed, this, [this] {
        showRect();
        setError(std::nullopt);
    });
    // Fills the fields with the initial rectangle, because the constructor's value raises no
    // changed signal.
    showRect();
}

QWidget* RecordingAreaView::buildCard(const LivePreferences& preferences)
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("recording.area.card"));
    card->setAutoFillBackground(false);
    auto* items = new QVBoxLayout(card);
    items->setAlignment(Qt::AlignHCenter);
    ScaledFontModifier::apply(card, {.size = 13}, preferences);

    items->addWidget(textLabel(texts::kAreaInstructions, 13, preferences, card));
    items->addWidget(textLabel(texts::kAreaFieldHelp, 11, preferences, card));
    items->addWidget(buildFields(preferences), 0, Qt::AlignHCenter);

    // Starts empty and hidden; setError fills it, shows it and re-places the card, whose height
    // changes with it.
    m_errorLabel = textLabel({}, 13, preferences, card);
    m_errorLabel->setObjectName(QStringLiteral("recording.area.error"));
    applyTextColor(m_errorLabel, UiColor::red);
    m_errorLabel->hide();
    items->addWidget(m_errorLabel);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(uiString(texts::kCancel), card);
    cancel->setObjectName(QStringLiteral("recording.area.cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onCancel)
            m_callbacks.onCancel();
    });
    auto* use = new QPushButton(uiString(texts::kUseSelectedArea), card);
    use->setObjectName(QStringLiteral("recording.area.confirm"));
    use->setDefault(true);
    connect(use, &QPushButton::clicked, this, [this] { confirm(); });
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    items->addLayout(buttons);
    // The card's style sheet keeps what its children inherited when they were polished, so each
    // takes the scaled font itself and follows a live change.
    for (QWidget* control : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(use)})
        ScaledFontModifier::apply(control, {.size = 13}, preferences);

    // Spacing, padding and background are set again on each scale change. The background takes the
    // palette's window colour at 0.92 opacity, so the canvas shows faintly through the card, and
    // the dots of the object name are escaped for the selector.
    followUIScale(card, preferences, [card, items](double scale) {
        items->setSpacing(scaledMetric(kCardSpacing, scale));
        const int padding = scaledMetric(kCardPadding, scale);
        items->setContentsMargins(padding, padding, padding, padding);
        const QColor fill = card->palette().color(QPalette::Window);
        card->setStyleSheet(QStringLiteral("QFrame#recording\\.area\\.card { background-color: rgba(%1, %2, %3, 0.92); "
                                           "border-radius: 14px; }")
                                .arg(fill.red())
                                .arg(fill.green())
                                .arg(fill.blue()));
    });
    return card;
}

QWidget* RecordingAreaView::buildFields(const LivePreferences& preferences)
{
    auto* row = new QWidget(this);
    auto* fields = new QHBoxLayout(row);
    fields->setContentsMargins(0, 0, 0, 0);
    constexpr std::array<std::pair<std::string_view, const char*>, 4> kFields = {
        {{texts::kAreaX, "recording.area.x"},
         {texts::kAreaY, "recording.area.y"},
         {texts::kAreaWidth, "recording.area.width"},
         {texts::kAreaHeight, "recording.area.height"}}};
    // The index is captured so that editingFinished commits the component that field names; each
    // label is its field's buddy, and m_fields keeps the same order.
    for (int index = 0; index < 4; ++index) {
        auto* label = new QLabel(uiString(kFields[index].first), row);
        auto* field = new QLineEdit(row);
        field->setObjectName(QString::fromLatin1(kFields[index].second));
        field->setPlaceholderText(uiString(kFields[index].first));
        field->setAccessibleName(uiString(kFields[index].first));
        label->setBuddy(field);
        connect(field, &QLineEdit::editingFinished, this, [this, index] { commitField(index); });
        fields->addWidget(label);
        fields->addWidget(field);
        ScaledFontModifier::apply(label, {.size = 13}, preferences);
        ScaledFontModifier::apply(field, {.size = 13}, preferences);
        m_fields[index] = field;
    }
    // Widths are fixed from the scaled base width, so the fields grow with the UI scale, not with
    // their text.
    followUIScale(row, preferences, [this](double scale) {
        for (QLineEdit* field : m_fields)
            field->setFixedWidth(scaledMetric(kFieldWidth, scale));
    });
    return row;
}

// Parses in the current locale, so a decimal comma is read where the locale uses one. Text that
// does not parse is dropped by rewriting the fields from the selection. No range check is made
// here; only confirm validates.
void RecordingAreaView::commitField(int index)
{
    bool ok = false;
    const double value = QLocale().toDouble(m_fields[index]->text().trimmed(), &ok);
    if (!ok) {
        showRect();
        return;
    }
    RecordingRect rect = m_selection->rect();
    setComponent(rect, index, value);
    m_selection->setRect(rect);
    // Rewrites the field even when setRect saw no change and emitted nothing, e.g. typing 0100
    // while x is 100 parses 100, sets an equal rectangle, and the field shows 100 again.
    showRect();
}

// Shows each component with no decimals, e.g. 12.6 shows as 13, while the selection keeps its
// fraction.
void RecordingAreaView::showRect()
{
    const QLocale locale;
    for (int index = 0; index < 4; ++index)
        m_fields[index]->setText(locale.toString(component(m_selection->rect(), index), 'f', 0));
}

// Keeps the message, shows or hides the red label to match, and re-places the card, because its
// height follows the label.
void RecordingAreaView::setError(std::optional<std::string> error)
{
    m_error = std::move(error);
    m_errorLabel->setText(m_error ? QString::fromStdString(*m_error) : QString());
    m_errorLabel->setVisible(m_error.has_value());
    placeCard();
}

void RecordingAreaView::confirm()
{
    // A typed value still in its field counts, as it would after leaving the field.
    for (int index = 0; index < 4; ++index) {
        if (m_fields[index]->hasFocus() && m_fields[index]->isModified())
            commitField(index);
    }
    // The rectangle is checked against the display size only here; on failure the message shows
    // and onChoose is not called until a later confirm succeeds.
    auto checked = validateRecordingArea(m_selection->rect(), m_selection->size());
    if (!checked) {
        setError(checked.error().errorDescription());
        return;
    }
    if (m_callbacks.onChoose)
        m_callbacks.onChoose(*checked);
}

// The canvas keeps covering the whole view, and the card is centred again for the new size.
void RecordingAreaView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_canvas->setGeometry(rect());
    placeCard();
}

void RecordingAreaView::placeCard()
{
    // Centred at the bottom, lifted off the edge; the canvas under it still fills the display.
    m_card->adjustSize();
    // The hint is bounded by the view, so a card larger than the view is cut to fit; e.g. a
    // 400-wide card in a 1920 by 1080 view goes to x = 760 and y = 1080 minus its height minus the
    // scaled lift.
    const QSize size = m_card->sizeHint().boundedTo(this->size());
    m_card->setGeometry((width() - size.width()) / 2, height() - size.height() - scaledMetric(kCardLift, m_scale),
                        size.width(), size.height());
}

// Escape calls onCancel when it is set and is consumed even without one; Return and Enter confirm;
// other keys go to the base class.
void RecordingAreaView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_callbacks.onCancel)
            m_callbacks.onCancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: confirm(); return;
    default: QWidget::keyPressEvent(event);
    }
}

// Returns a factory that builds a new view on each call. It keeps only a reference to preferences,
// so they must outlive the factory, and it hands the logger and the picture taker to every view.
RecordingAreaViewBuild recordingAreaViewBuild(const LivePreferences& preferences, base::Logger logger,
                                              RecordingScreenPictures pictures)
{
    return [&preferences, logger, pictures = std::move(pictures)](QWidget* parent, RecordingSize displaySize,
                                                                  RecordingRect initial,
                                                                  RecordingAreaViewCallbacks callbacks) -> QWidget* {
        return new RecordingAreaView(displaySize, initial, std::move(callbacks), preferences, logger, parent, pictures);
    };
}

} // namespace kestrova::app
