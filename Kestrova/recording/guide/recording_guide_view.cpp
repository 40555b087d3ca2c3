#include "Kestrova/recording/guide/recording_guide_view.h"

#include "Kestrova/recording/guide/recording_guide_texts.h"
#include "Kestrova/recording/recording_session_controlling.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_string.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::app {

namespace {

constexpr double kGuideSpacing = 12;
constexpr double kInstructionsHeight = 180;
constexpr double kInstructionsFontSize = 13;

// Removes the session observer when the view it serves goes.
class SessionObservation final : public QObject {
public:
    SessionObservation(RecordingSessionControlling& session, std::function<void()> changed, QObject* owner)
        : QObject(owner), m_session(session), m_id(session.addObserver(std::move(changed)))
    {
    }
    ~SessionObservation() override { m_session.removeObserver(m_id); }

private:
    RecordingSessionControlling& m_session;
    RecordingSessionControlling::ObserverID m_id;
};

} // namespace

RecordingInstructionsView::RecordingInstructionsView(const LivePreferences& preferences, QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("recording.guide.instructions"));
    setAccessibleName(uiString(kRecordingInstructionsName));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves on to Copy and Done; the text itself is never edited.
    setTabChangesFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setContentsMargins(0, 0, 0, 0);
    followUIScale(this, preferences, [this](double scale) { refreshText(scale); });
}

void RecordingInstructionsView::refreshText(double scale)
{
    const QString text = uiString(kRecordingGuideText);
    if (toPlainText() != text)
        setPlainText(text);
    setFont(scaledFont({.size = kInstructionsFontSize}, scale));
    QPalette colours = palette();
    colours.setColor(QPalette::Text, colours.color(QPalette::WindowText));
    setPalette(colours);
}

RecordingGuideView::RecordingGuideView(Options options, const LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_options(std::move(options))
{
    Q_ASSERT(m_options.clipboard);
    setObjectName(QStringLiteral("recording.guide.view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* title = new QLabel(uiString(kRecordingGuideTitle), this);
    title->setObjectName(QStringLiteral("recording.guide.title"));
    ScaledFontModifier::apply(title, {.size = 16, .weight = QFont::Bold}, preferences);
    column->addWidget(title);

    m_instructions = new RecordingInstructionsView(preferences, this);
    column->addWidget(m_instructions);

    auto* buttons = new QHBoxLayout();
    m_copy = new QPushButton(uiString(kCopyRecordingInstructions), this);
    m_copy->setObjectName(QStringLiteral("recording.guide.copy"));
    connect(m_copy, &QPushButton::clicked, this, [this] { copyRecordingInstructions(*m_options.clipboard); });
    buttons->addWidget(m_copy);
    m_done = new QPushButton(uiString(kRecordingGuideDone), this);
    m_done->setObjectName(QStringLiteral("recording.guide.done"));
    m_done->setAutoDefault(false);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_options.onClose)
            m_options.onClose();
    });
    buttons->addWidget(m_done);
    buttons->addStretch(1);
    column->addLayout(buttons);

    ScaledFontModifier::apply(this, {.size = 13}, preferences);
    setCloseOnEscape(m_options.closeOnEscape);
    followUIScale(this, preferences, [this](double scale) { applyScale(scale); });
}

void RecordingGuideView::setCloseOnEscape(bool closeOnEscape)
{
    m_options.closeOnEscape = closeOnEscape;
    m_done->setShortcut(closeOnEscape ? QKeySequence(Qt::Key_Escape) : QKeySequence());
}

void RecordingGuideView::applyScale(double scale)
{
    layout()->setSpacing(scaledMetric(kGuideSpacing, scale));
    m_instructions->setFixedHeight(scaledMetric(kInstructionsHeight, scale));
}

void copyRecordingInstructions(Clipboard& clipboard)
{
    clipboard.setText(uiString(kRecordingGuideText));
}

QWidget* makeRecordingGuidePart(RecordingSessionControlling& session, const LivePreferences& preferences,
                                Clipboard& clipboard, QWidget* parent)
{
    auto* view = new RecordingGuideView(
        {.closeOnEscape = session.state().phase != RecordingPhase::countdown,
         .onClose = [&session] { session.setShowingGuide(false); },
         .clipboard = &clipboard},
        preferences, parent);
    new SessionObservation(
        session, [view, &session] { view->setCloseOnEscape(session.state().phase != RecordingPhase::countdown); }, view);
    return view;
}

} // namespace kestrova::app
