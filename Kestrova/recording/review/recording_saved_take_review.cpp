/*
 * Builds the review shown after a take is saved: a name row with an icon, an optional recovery
 * summary and a wrapping path, above two centred rows of buttons. Every button except Discard
 * reads the session's saved path when clicked and does nothing if there is none. Discard asks the
 * session for a discard confirmation instead. The widget registers as a session observer when
 * built and removes itself when destroyed, and each session change re-reads the state into the
 * labels. Hand-offs are staged into the services' queue model, then the main window opens on
 * success and the outcome notice is posted.
 */
#include "Kestrova/recording/review/recording_saved_take_review.h"

#include "Kestrova/recording/panel/recording_confirmation_block.h"
#include "Kestrova/recording/recording_session_controlling.h"
#include "Kestrova/recording/review/recording_preview_controller.h"
#include "Kestrova/recording/review/destructive_button.h"
#include "Kestrova/recording/review/recording_review_texts.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/kit/wrapping_path_text.h"

#include <QFrame>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrova::app {

namespace texts = recording_review_texts;

namespace {

// The gap in pixels between the divider, the name row, the summary, the path and the two button
// rows.
constexpr int kRowSpacing = 8;

// Shared setup for the text labels: plain text so that a file name containing markup characters
// shows as written, word wrap on, and a font that follows the interface scale in preferences.
QLabel* makeLabel(QWidget* parent, const char* name, ScaledFontSpec font, const LivePreferences& preferences)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledFontModifier::apply(label, font, preferences);
    return label;
}

} // namespace

RecordingSavedTakeReview::RecordingSavedTakeReview(RecordingSavedTakeServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    // These four services are used below, in refresh and in the destructor without null checks.
    // The model, panelScreen, openMainWindow and setHandoffNotice may be empty, and each is tested
    // where it is used.
    Q_ASSERT(m_services.session && m_services.preferences && m_services.preview && m_services.revealer);
    const LivePreferences& preferences = *m_services.preferences;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    auto* nameRow = new QHBoxLayout();
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("recording.saved.icon"));
    // Themes often hold small pictures only; a larger one is made from the largest.
    followUIScale(icon, preferences, [icon](double scale) {
        const int side = scaledMetric(16, scale);
        QPixmap picture =
            QIcon::fromTheme(QStringLiteral("video-x-generic"), icon->style()->standardIcon(QStyle::SP_FileIcon))
                .pixmap(side, side);
        // The picture is enlarged only when the theme's is shorter than side. The device pixel
        // ratio is folded into the target size and set again after scaled(). For example, with
        // side 24 at ratio 2 the picture becomes 48x48 pixels and draws at 24.
        if (!picture.isNull() && picture.deviceIndependentSize().height() < side) {
            const qreal ratio = picture.devicePixelRatio();
            picture = picture.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            picture.setDevicePixelRatio(ratio);
        }
        icon->setPixmap(picture);
    });
    nameRow->addWidget(icon, 0, Qt::AlignTop);
    // Stretch factor 1 gives the name all the width left over beside the icon.
    m_name = makeLabel(this, "recording.saved.name", {.size = 12, .weight = QFont::Medium}, preferences);
    m_name->setAccessibleName(uiString(texts::kSavedNameName));
    nameRow->addWidget(m_name, 1);
    column->addLayout(nameRow);

    m_summary = makeLabel(this, "recording.recovery.summary", {.size = 11}, preferences);
    m_summary->setAccessibleName(uiString(texts::kRecoverySummaryName));
    column->addWidget(m_summary);
    // A folder name longer than the line breaks inside, so the whole path shows at any scale.
    m_path = new WrappingPathText(this);
    m_path->setObjectName(QStringLiteral("recording.saved.path"));
    m_path->setAccessibleName(uiString(texts::kSavedPathName));
    ScaledFontModifier::apply(m_path, {.size = 10}, preferences);
    column->addWidget(m_path);

    // autoDefault is off so that focus alone never makes a button the default; Play is set as the
    // one default below.
    auto addButton = [this](QHBoxLayout* row, std::string_view title, const char* name, std::function<void()> act) {
        auto* button = new QPushButton(uiString(title), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, std::move(act));
        row->addWidget(button);
        return button;
    };
    // The saved path is read when the button is clicked, not when it is built, so the buttons
    // follow later saves. The action is skipped when no path is saved.
    auto withSaved = [this](std::function<void(const std::filesystem::path&)> act) {
        return [this, act = std::move(act)] {
            if (const auto& saved = m_services.session->state().savedURL)
                act(*saved);
        };
    };
    auto* first = new QHBoxLayout();
    first->addStretch(1);
    QPushButton* play = addButton(first, texts::kPlay, "recording.play", withSaved([this](const auto& saved) {
        // The preview opens on the controls panel's screen when the panelScreen callback is set;
        // otherwise it is given null.
        m_services.preview->show(saved, m_services.panelScreen ? m_services.panelScreen() : nullptr);
    }));
    play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    play->setDefault(true);
    addButton(first, texts::kRevealInFileManager, "recording.reveal",
              withSaved([this](const auto& saved) { m_services.revealer->revealFile(saved); }));
    addButton(first, texts::kAddToKestrova, "recording.add",
              withSaved([this](const auto& saved) { addToQueue(saved, RecordingHandoffAction::review); }));
    first->addStretch(1);
    column->addLayout(first);

    auto* second = new QHBoxLayout();
    second->addStretch(1);
    addButton(second, texts::kTrim, "recording.trim",
              withSaved([this](const auto& saved) { addToQueue(saved, RecordingHandoffAction::trim); }));
    addButton(second, texts::kConvert, "recording.convert",
              withSaved([this](const auto& saved) { addToQueue(saved, RecordingHandoffAction::convert); }));
    addButton(second, texts::kTranscribe, "recording.transcribe",
              withSaved([this](const auto& saved) { addToQueue(saved, RecordingHandoffAction::transcribe); }));
    // Discard skips withSaved: it asks the session for the discard confirmation even when no path
    // is saved.
    markDestructive(addButton(second, texts::kDiscard, "recording.saved.discard",
                              [this] { requestConfirmation(*m_services.session, RecordingConfirmation::discard); }));
    second->addStretch(1);
    column->addLayout(second);

    // The observer id is kept for removal in the destructor. The first refresh fills the labels
    // before any change arrives.
    m_observer = m_services.session->addObserver([this] { refresh(); });
    refresh();
}

RecordingSavedTakeReview::~RecordingSavedTakeReview()
{
    // The session outlives the view, so removing the observer here stops callbacks into a
    // destroyed widget.
    m_services.session->removeObserver(m_observer);
}

QPushButton* RecordingSavedTakeReview::button(const char* objectName) const
{
    // Looks up a button by the object name given in the constructor, such as "recording.convert";
    // an unknown name gives null.
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

void RecordingSavedTakeReview::addToQueue(const std::filesystem::path& recording, RecordingHandoffAction action)
{
    // Without a model, staging is never attempted and counts as failed; the && keeps
    // stageRecording from dereferencing a null model.
    const bool staged = m_services.model && stageRecording(recording, action, *m_services.model, m_services.trimRequest);
    // The main window opens only on success, but the notice is set either way, worded by
    // handoffNotice from the action and the outcome.
    if (staged && m_services.openMainWindow)
        m_services.openMainWindow();
    if (m_services.setHandoffNotice)
        m_services.setHandoffNotice(std::string(handoffNotice(action, staged)));
}

void RecordingSavedTakeReview::refresh()
{
    const RecordingSessionState& state = m_services.session->state();
    // With no saved path, both texts are empty, which clears the name and path labels.
    const QString path = state.savedURL ? pathText(*state.savedURL) : QString();
    const QString name = state.savedURL ? pathText(state.savedURL->filename()) : QString();
    m_name->setText(name);
    // Two lines at most; the path below holds the whole name.
    m_name->setMaximumHeight(2 * m_name->fontMetrics().lineSpacing());
    m_name->setAccessibleDescription(name);
    m_path->setText(path);
    m_path->setAccessibleDescription(path);
    const QString summary = state.recoverySummary ? QString::fromStdString(*state.recoverySummary) : QString();
    m_summary->setText(summary);
    m_summary->setAccessibleDescription(summary);
    // The summary label is hidden when the take has no recovery summary, so that case leaves no
    // empty row.
    m_summary->setVisible(state.recoverySummary.has_value());
}

} // namespace kestrova::app
