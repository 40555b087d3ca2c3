/*
 * Builds the two widgets of the confirmation flow: the take actions, whose buttons only ask the
 * session to pose a question, and the block that shows the pending question and answers it.
 * requestConfirmation is the only path from the take actions to the session's pending question.
 * The block's buttons call the session's confirm and cancelConfirmation. The toolbar feeds the
 * pending question to apply, which fills in the texts and moves the Escape shortcut between the
 * question and nothing.
 */
#include "Kestrova/recording/panel/recording_confirmation_block.h"

#include "Kestrova/recording/panel/recording_panel_texts.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::app {

namespace texts = recording_panel_texts;

namespace {

// Gap between the divider, title, message and button row, before the interface scale is applied to
// it.
constexpr double kBlockSpacing = 8;

} // namespace

void requestConfirmation(RecordingSessionControlling& session, RecordingConfirmation confirmation)
{
    // A waiting quit reply wins: returning here keeps the quit question instead of replacing it
    // with restart or discard.
    if (session.hasQuitReply())
        return;
    // The guide closes first, then the new question replaces any question already pending.
    session.setShowingGuide(false);
    session.setConfirmation(confirmation);
}

RecordingTakeActions::RecordingTakeActions(RecordingSessionControlling& session, const LivePreferences& preferences,
                                           QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recording.takeActions"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each click handler captures the session by reference and its kind by value, so the session
    // must outlive these buttons.
    auto add = [&](const char* name, std::string_view title, RecordingConfirmation kind) {
        auto* button = new QPushButton(uiString(title), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(button->text());
        button->setFlat(true);
        button->setProperty("destructive", kind == RecordingConfirmation::discard);
        // Enabled only: a disabled button keeps the style's dimmed text.
        QPalette palette = button->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::ButtonText, uiColor(UiColor::secondary, palette));
        button->setPalette(palette);
        ScaledFontModifier::apply(button, {.size = 10}, preferences);
        connect(button, &QPushButton::clicked, this, [&session, kind] { requestConfirmation(session, kind); });
        layout->addWidget(button);
    };
    add("recording.restart", texts::kRestartAction, RecordingConfirmation::restart);
    add("recording.discard", texts::kDiscardAction, RecordingConfirmation::discard);
    layout->addStretch(1);
}

RecordingConfirmationBlock::RecordingConfirmationBlock(RecordingSessionControlling& session,
                                                       const LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("recording.confirmation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("recording.confirmation.title"));
    m_title->setTextFormat(Qt::PlainText);
    ScaledFontModifier::apply(m_title, {.size = 13, .weight = QFont::Bold}, preferences);
    layout->addWidget(m_title);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("recording.confirmation.message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    ScaledFontModifier::apply(m_message, {.size = 11}, preferences);
    layout->addWidget(m_message);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("recording.confirmation.cancel"));
    m_accept = new QPushButton(this);
    m_accept->setObjectName(QStringLiteral("recording.confirmation.accept"));
    // Auto-default is off for both buttons, so neither becomes the default button when it takes
    // focus.
    m_accept->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_accept);
    layout->addLayout(buttons);

    // Both buttons only forward to the session; the block's texts change only when the toolbar
    // calls apply again.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_session.cancelConfirmation(); });
    // The session clears the question before it acts, so a second click finds nothing.
    connect(m_accept, &QPushButton::clicked, this, [this] { m_session.confirm(); });

    // Spacing is recomputed from kBlockSpacing through scaledMetric with each scale that
    // followUIScale reports for this widget.
    followUIScale(this, preferences, [layout](double scale) { layout->setSpacing(scaledMetric(kBlockSpacing, scale)); });
}

void RecordingConfirmationBlock::apply(std::optional<RecordingConfirmation> confirmation)
{
    // With no question only the shortcut is cleared; the old texts stay, because the toolbar hides
    // the block meanwhile.
    if (!confirmation) {
        // Escape belongs to the question only while one is shown.
        m_cancel->setShortcut(QKeySequence());
        return;
    }
    // Title, message and both labels come from one lookup for the kind, so they change together.
    const texts::ConfirmationTexts shown = texts::confirmationTexts(*confirmation);
    m_title->setText(uiString(shown.title));
    m_message->setText(uiString(shown.message));
    m_cancel->setText(uiString(shown.cancel));
    // Accessible names copy the visible labels, so they are set again after each text change.
    m_cancel->setAccessibleName(m_cancel->text());
    // NOTE: after the text, which replaces a button's shortcut with its mnemonic.
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    m_accept->setText(uiString(shown.accept));
    m_accept->setAccessibleName(m_accept->text());
    // The destructive role: the accept button reads as a warning.
    QPalette palette = m_accept->palette();
    // For a question that is not destructive, the colour comes back from this block's own palette,
    // which undoes any red left by an earlier destructive question.
    palette.setColor(QPalette::ButtonText, shown.destructive ? uiColor(UiColor::red, palette)
                                                             : QWidget::palette().color(QPalette::ButtonText));
    m_accept->setPalette(palette);
    // The property is written on every apply, so it never keeps the previous question's value.
    m_accept->setProperty("destructive", shown.destructive);
}

} // namespace kestrova::app
