/*
 * Builds the recording guide from two views and a factory. RecordingInstructionsView is a
 * read-only, selectable text view holding the guide text. RecordingGuideView stacks a title, those
 * instructions and the Copy and Done buttons. Both views re-apply their fonts and sizes whenever
 * the UI scale changes. Once shown inside another window, the guide view filters that window's
 * resize and move events and re-fits the instructions' height to the window's screen.
 * makeRecordingGuidePart ties a view to a session: Done hides the guide there, and a session
 * observer turns Escape on or off as the phase changes.
 */
#include "Kestrova/recording/guide/recording_guide_view.h"

#include "Kestrova/recording/guide/recording_guide_texts.h"
#include "Kestrova/recording/recording_session_controlling.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_string.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

// Spacing and full instructions height at scale 1; each use passes them through scaledMetric with
// the current scale.
constexpr double kGuideSpacing = 12;
constexpr double kInstructionsHeight = 180;
constexpr double kInstructionsFontSize = 13;
// However little room the screen leaves, this many lines of the instructions stay in sight.
constexpr int kFewestInstructionLines = 4;

// Removes the session observer when the view it serves goes.
class SessionObservation final : public QObject {
public:
    // The observer is registered in the initializer, so the id is held for this object's whole
    // life.
    SessionObservation(RecordingSessionControlling& session, std::function<void()> changed, QObject* owner)
        : QObject(owner), m_session(session), m_id(session.addObserver(std::move(changed)))
    {
    }
    // Qt deletes this child along with its owner, which takes the callback off the session so it
    // is not called for a view that is gone.
    ~SessionObservation() override { m_session.removeObserver(m_id); }

private:
    // The session must outlive the owner.
    RecordingSessionControlling& m_session;
    RecordingSessionControlling::ObserverID m_id;
};

} // namespace

RecordingInstructionsView::RecordingInstructionsView(const LivePreferences& preferences, QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("recording.guide.instructions"));
    setAccessibleName(uiString(kRecordingInstructionsName));
    // Read-only but still selectable by mouse and keyboard, so parts of the text can be copied by
    // hand.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves on to Copy and Done; the text itself is never edited.
    setTabChangesFocus(true);
    // Strong focus lets the keyboard reach the text and select it.
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No background of its own, so the panel behind the guide shows through.
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    // Zero margins keep the text flush with the title above it.
    document()->setDocumentMargin(0);
    setContentsMargins(0, 0, 0, 0);
    // Every scale change re-applies the text, font and colours.
    followUIScale(this, preferences, [this](double scale) { refreshText(scale); });
}

void RecordingInstructionsView::refreshText(double scale)
{
    const QString text = uiString(kRecordingGuideText);
    // Calling setPlainText rebuilds the document, which would also move the view back to the top.
    if (toPlainText() != text)
        setPlainText(text);
    setFont(scaledFont({.size = kInstructionsFontSize}, scale));
    // The text takes the WindowText colour, so it reads like the labels around it rather than like
    // an editor.
    QPalette colours = palette();
    colours.setColor(QPalette::Text, colours.color(QPalette::WindowText));
    setPalette(colours);
}

RecordingGuideView::RecordingGuideView(Options options, const LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_options(std::move(options))
{
    // Copy dereferences the clipboard without a check.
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
    // Not auto-default, so Done does not become a dialog's default button and fire on Enter just
    // because it has focus.
    m_done->setAutoDefault(false);
    connect(m_done, &QPushButton::clicked, this, [this] {
        // An empty onClose leaves Done doing nothing.
        if (m_options.onClose)
            m_options.onClose();
    });
    buttons->addWidget(m_done);
    buttons->addStretch(1);
    column->addLayout(buttons);

    ScaledFontModifier::apply(this, {.size = 13}, preferences);
    // Must come after m_done exists, because it sets that button's shortcut.
    setCloseOnEscape(m_options.closeOnEscape);
    followUIScale(this, preferences, [this](double scale) { applyScale(scale); });
}

void RecordingGuideView::setCloseOnEscape(bool closeOnEscape)
{
    m_options.closeOnEscape = closeOnEscape;
    // An empty key sequence removes the Escape shortcut.
    m_done->setShortcut(closeOnEscape ? QKeySequence(Qt::Key_Escape) : QKeySequence());
}

void RecordingGuideView::applyScale(double scale)
{
    // Kept for fitInstructions, which runs again on every resize, move and show.
    m_scale = scale;
    layout()->setSpacing(scaledMetric(kGuideSpacing, scale));
    // Sets the full height first; fitInstructions may then shrink it.
    m_instructions->setFixedHeight(scaledMetric(kInstructionsHeight, scale));
    fitInstructions();
}

void RecordingGuideView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window that holds the guide resizes when its other rows come and go.
    if (QWidget* holder = window(); holder != this && holder != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = holder;
        holder->installEventFilter(this);
        // Clears the pointer if the watched window is destroyed first, so fitInstructions never
        // touches a dead window.
        connect(holder, &QObject::destroyed, this, [this, holder] {
            if (m_watchedWindow == holder)
                m_watchedWindow = nullptr;
        });
    }
    fitInstructions();
}

bool RecordingGuideView::eventFilter(QObject* watched, QEvent* event)
{
    // A move can put the window on a screen with a different visible area. The event always passes
    // on unconsumed.
    if (watched == m_watchedWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        fitInstructions();
    return QWidget::eventFilter(watched, event);
}

// The instructions keep their full height when the window fits its screen's visible area;
// otherwise they give up what it lacks, down to a few lines, so Copy and Done stay on screen.
void RecordingGuideView::fitInstructions()
{
    const int full = scaledMetric(kInstructionsHeight, m_scale);
    int height = full;
    QWidget* holder = m_watchedWindow;
    // Only while the watched window is still this view's top level and the view is visible in it;
    // otherwise the full height applies.
    if (holder && holder == window() && isVisibleTo(holder)) {
        if (const auto visible = visibleFrameOf(holder->screen())) {
            // decoration is the title bar and frame; rest is everything in the window except the
            // instructions.
            const int decoration = holder->frameGeometry().height() - holder->height();
            const int rest = holder->height() - m_instructions->height();
            const int fewest = kFewestInstructionLines * m_instructions->fontMetrics().lineSpacing();
            // Example: with full 180, a visible height of 900, decoration 30 and rest 800, the
            // height is 70. With rest 850 it would be 20, clamped up to four lines of 16, so 64.
            // min(fewest, full) keeps the lower bound from exceeding the upper, as std::clamp
            // requires.
            height = std::clamp(visible->height() - decoration - rest, std::min(fewest, full), full);
        }
    }
    // Setting the height resizes the holder, which calls this again. The check ends that loop once
    // the height is already right.
    if (m_instructions->height() != height || m_instructions->minimumHeight() != height)
        m_instructions->setFixedHeight(height);
}

void copyRecordingInstructions(Clipboard& clipboard)
{
    clipboard.setText(uiString(kRecordingGuideText));
}

QWidget* makeRecordingGuidePart(RecordingSessionControlling& session, const LivePreferences& preferences,
                                Clipboard& clipboard, QWidget* parent)
{
    // The guide starts with Escape off while the session is counting down.
    auto* view = new RecordingGuideView(
        {.closeOnEscape = session.state().phase != RecordingPhase::countdown,
         .onClose = [&session] { session.setShowingGuide(false); },
         .clipboard = &clipboard},
        preferences, parent);
    // Re-reads the phase on every session change. The observation is a child of the view, so it
    // goes with it.
    new SessionObservation(
        session, [view, &session] { view->setCloseOnEscape(session.state().phase != RecordingPhase::countdown); }, view);
    return view;
}

} // namespace kestrova::app
