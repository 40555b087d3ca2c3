/*
 * Builds the waveform panel: a header to type or page through the 30-second window, a picture of
 * that window's audio with a position slider, and a message shown while there is no picture.
 * Moving the window clears the picture and raises m_revision, then renders again if the panel is
 * visible; a hidden panel renders on its next show when its last rendered revision is stale. Each
 * render runs on m_run, and its result is kept only if the revision it began with is still
 * current; the result is then decoded as PNG and tinted to the text colour. The slider works in
 * thousandths of a second within the window.
 */
#include "Kestrova/trim/waveform_panel.h"

#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/trim_time_text.h"
#include "Kestrova/trim/waveform_panel_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

namespace TD = presets::TrimDiagnostics;
namespace WP = engine::WaveformPreview;

QString qTime(double seconds)
{
    return QString::fromStdString(trimTimeText(seconds));
}

// Negative and not-a-number times count as 0.
double notBelowZero(double seconds)
{
    return seconds >= 0 ? seconds : 0;
}

// A cancelled failure counts as a cancellation in the diagnostics; every other error counts as
// another error.
std::optional<TD::Error> logError(const WP::Error& error)
{
    if (const auto* failure = std::get_if<WP::Failure>(&error); failure && *failure == WP::Failure::cancelled)
        return TD::Error{TD::Cancellation{}};
    return TD::Error{TD::OtherError{}};
}

// The engine draws the waveform white; it takes the colour of the text around it.
QImage tinted(QImage image, const QColor& color)
{
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn keeps each pixel's alpha from the waveform and takes the colour from the fill, so
    // the shape stays and only its colour changes; the ARGB conversion above gives it an alpha
    // channel to keep.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

constexpr int kSliderSteps = 1000; // per second; the slider itself is integral

} // namespace

TrimWaveform::TrimWaveform(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_message(kWaveformLoadingText)
{
    const double t0 = notBelowZero(m_inputs.initialTime);
    // With duration 100 and initial time 90, the window starts at min(70, 90) = 70, so it ends at
    // 100 instead of running past the source, and the position is 90.
    m_windowStart = std::min(std::max(m_inputs.duration - kWindowSeconds, 0.0), t0);
    m_position = std::min(m_inputs.duration, t0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    buildHeader();
    buildPicture();
    m_messageLabel = new QLabel(this);
    m_messageLabel->setWordWrap(true);
    applyTextColor(m_messageLabel, UiColor::secondary);
    column->addWidget(m_messageLabel);
    m_caption = new QLabel(this);
    applyTextColor(m_caption, UiColor::secondary);
    QFont caption = m_caption->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_caption->setFont(caption);
    column->addWidget(m_caption);
    // This is set only after every widget exists, because setText fires textChanged, whose handler
    // calls updateView, and updateView touches the picture area, labels and slider.
    m_windowText->setText(qTime(m_windowStart));
    updateView();
}

TrimWaveform::~TrimWaveform() = default;

void TrimWaveform::buildHeader()
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(uiString(kWaveformWindowText), this));
    m_windowText = new QLineEdit(this);
    m_windowText->setPlaceholderText(uiString(kWaveformStartPlaceholder));
    m_windowText->setAccessibleName(uiString(kWaveformStartAccessibleName));
    m_windowText->setFixedWidth(100);
    connect(m_windowText, &QLineEdit::textChanged, this, [this] { updateView(); });
    row->addWidget(m_windowText);
    m_show = new QPushButton(uiString(kWaveformShowText), this);
    m_earlier = new QPushButton(uiString(kWaveformEarlierText), this);
    m_later = new QPushButton(uiString(kWaveformLaterText), this);
    connect(m_show, &QPushButton::clicked, this, [this] {
        // Show accepts only a parsed time before the source's end; moveWindow then clamps the
        // window.
        if (const auto t = parseTrimTime(m_windowText->text().toStdString()); t && *t < m_inputs.duration)
            moveWindow(*t);
    });
    // Earlier may ask for a negative start; moveWindow turns that into 0.
    connect(m_earlier, &QPushButton::clicked, this, [this] { moveWindow(m_windowStart - kWindowSeconds); });
    // Later is capped at the duration, and moveWindow then pulls it back to the last full window.
    connect(m_later, &QPushButton::clicked, this,
            [this] { moveWindow(std::min(m_windowStart + kWindowSeconds, m_inputs.duration)); });
    row->addWidget(m_show);
    row->addWidget(m_earlier);
    row->addWidget(m_later);
    row->addStretch();
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void TrimWaveform::buildPicture()
{
    m_pictureArea = new QWidget(this);
    auto* column = new QVBoxLayout(m_pictureArea);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_pictureLabel = new QLabel(m_pictureArea);
    m_pictureLabel->setFixedHeight(80);
    m_pictureLabel->setMinimumWidth(1);
    m_pictureLabel->setScaledContents(true);
    column->addWidget(m_pictureLabel);
    m_slider = new QSlider(Qt::Horizontal, m_pictureArea);
    m_slider->setAccessibleName(uiString(kWaveformPositionAccessibleName));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { setPositionFromSlider(value); });
    column->addWidget(m_slider);
    auto* row = new QHBoxLayout;
    m_positionText = new QLabel(m_pictureArea);
    row->addWidget(m_positionText);
    row->addStretch();
    m_useAsStart = new QPushButton(uiString(kWaveformUseAsStartText), m_pictureArea);
    m_useAsEnd = new QPushButton(uiString(kWaveformUseAsEndText), m_pictureArea);
    connect(m_useAsStart, &QPushButton::clicked, this, [this] {
        // A position is offered only while a waveform is shown, and a start must lie before the
        // source's end.
        if (m_picture && m_position < m_inputs.duration && m_inputs.onStart)
            m_inputs.onStart(m_position);
    });
    connect(m_useAsEnd, &QPushButton::clicked, this, [this] {
        // An end must lie after 0.
        if (m_picture && m_position > 0 && m_inputs.onEnd)
            m_inputs.onEnd(m_position);
    });
    row->addWidget(m_useAsStart);
    row->addWidget(m_useAsEnd);
    column->addLayout(row);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_pictureArea);
}

double TrimWaveform::windowEnd() const
{
    return std::min(m_windowStart + kWindowSeconds, m_inputs.duration);
}

void TrimWaveform::moveWindow(double requested)
{
    m_picture.reset();
    // latest is the last start that still shows a full window, or 0 for a source shorter than the
    // window: duration 100 gives 70, duration 20 gives 0.
    const double latest = std::max(0.0, m_inputs.duration - std::min(m_inputs.duration, kWindowSeconds));
    m_windowStart = std::min(latest, notBelowZero(requested));
    m_windowText->setText(qTime(m_windowStart));
    // The position is pulled into the new window: with a window of 70–100, a position of 40
    // becomes 70.
    m_position = std::min(windowEnd(), std::max(m_position, m_windowStart));
    // The raised revision makes the result handler of any earlier render drop that result.
    ++m_revision;
    updateView();
    // A hidden panel waits for showEvent, which sees the stale rendered revision and renders then.
    if (isVisible())
        render();
}

void TrimWaveform::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // m_renderedRevision starts empty, so the first show always renders.
    if (m_renderedRevision != m_revision)
        render();
}

void TrimWaveform::render()
{
    // Marking the revision as rendered before starting keeps a later show of the same window from
    // rendering it again.
    m_renderedRevision = m_revision;
    m_picture.reset();
    m_message = kWaveformLoadingText;
    updateView();
    const TrimToolEvents events(TD::Operation::waveform);
    events.record(TD::Outcome::started);
    // The window and revision are copied, so the worker and the result handler use the values this
    // render began with, not values changed by a later move.
    const double start = m_windowStart;
    const double length = windowEnd() - m_windowStart;
    const int revision = m_revision;
    m_run.start(
        [source = m_inputs.source, tools = m_inputs.tools, start, length](const base::CancelToken& token) {
            return WP::render(source, tools, token, start, length);
        },
        [this, events, revision](RenderResult result) {
            // The run is marked finished before any other step, whether the result is stale,
            // failed or good.
            m_run.finished();
            if (revision != m_revision) { // a move always cancels first; kept as a guard
                events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
                return;
            }
            // The panel shows the generic unavailable message; the engine's own error goes only
            // into the diagnostics.
            if (!result) {
                m_message = WP::message(WP::Failure::unavailable);
                updateView();
                events.record(TD::Outcome::failed, 0, logError(result.error()));
                return;
            }
            QImage image;
            // The engine's output is PNG bytes held in a string; if they do not decode, the
            // picture stays empty and the unavailable message is shown.
            if (image.loadFromData(reinterpret_cast<const uchar*>(result->data()), static_cast<int>(result->size()),
                                   "PNG"))
                m_picture = tinted(std::move(image), palette().color(QPalette::WindowText));
            else
                m_message = WP::message(WP::Failure::unavailable);
            updateView();
            // The recorded count is 1 when a picture was made and 0 otherwise.
            events.record(m_picture ? TD::Outcome::succeeded : TD::Outcome::failed, m_picture ? 1 : 0);
        },
        [events](const RenderResult& result) {
            events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
        });
}

void TrimWaveform::setPositionFromSlider(int value)
{
    // Slider values are thousandths of a second, so 45250 gives 45.25, which is then clamped into
    // the window.
    m_position = std::clamp(value / double(kSliderSteps), m_windowStart, windowEnd());
    updateView();
    if (m_inputs.onSeek)
        m_inputs.onSeek(m_position);
}

void TrimWaveform::updateView()
{
    const QString start = qTime(m_windowStart);
    const QString end = qTime(windowEnd());
    const auto shown = parseTrimTime(m_windowText->text().toStdString());
    // Show is enabled only for a typed time that parses and lies before the source's end, the same
    // test the click handler makes.
    m_show->setEnabled(shown && *shown < m_inputs.duration);
    m_earlier->setEnabled(m_windowStart != 0);
    // Later stays enabled only while a further window would start before the end.
    m_later->setEnabled(m_windowStart + kWindowSeconds < m_inputs.duration);

    m_pictureArea->setVisible(m_picture.has_value());
    m_messageLabel->setVisible(!m_picture);
    m_messageLabel->setText(uiString(m_message));
    if (m_picture) {
        m_pictureLabel->setPixmap(QPixmap::fromImage(*m_picture));
        m_pictureLabel->setAccessibleName(uiString(kWaveformPictureNameLead) + start + " to " + end
                                          + uiString(kWaveformPictureNameTail));
    } else {
        m_pictureLabel->clear();
    }
    {
        const QSignalBlocker quiet(m_slider); // only the user's moves seek
        // A window of 70–100 gives a slider range of 70000–100000.
        m_slider->setRange(static_cast<int>(std::lround(m_windowStart * kSliderSteps)),
                           static_cast<int>(std::lround(windowEnd() * kSliderSteps)));
        m_slider->setValue(static_cast<int>(std::lround(m_position * kSliderSteps)));
    }
    const QString position = qTime(m_position) + uiString(kWaveformSecondsSuffix);
    m_slider->setAccessibleDescription(position);
    m_positionText->setText(position);
    // These mirror the click handlers' checks; the handlers also need a picture, and without one
    // the area holding these buttons is hidden.
    m_useAsStart->setEnabled(m_position < m_inputs.duration);
    m_useAsEnd->setEnabled(m_position > 0);
    m_caption->setText(start + QStringLiteral("\u2013") + end + uiString(kWaveformCaptionTail));
}

} // namespace kestrova::app
