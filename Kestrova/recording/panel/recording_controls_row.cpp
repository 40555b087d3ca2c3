/*
 * Builds the take controls and the Record button, and puts a RecordingControlsContent onto them.
 * The constructor creates the time label and the Cancel, Resume, Pause and Stop buttons once.
 * apply then runs for each new content and changes only texts, the shortcut, visibility and
 * enabled state. Each click handler calls a single session operation, so what the buttons show
 * changes only when apply runs again.
 */
#include "Kestrova/recording/panel/recording_controls_row.h"

#include "Kestrova/recording/panel/recording_panel_texts.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace kestrova::app {

namespace texts = recording_panel_texts;

namespace {

// Gap between the time display and the buttons, and the side of the media icons, both before
// scaling.
constexpr double kRowSpacing = 14;
constexpr double kIconSize = 16;

QIcon mediaIcon(const char* themeName, QStyle::StandardPixmap fallback)
{
    // Uses the desktop theme's icon when the theme has one, otherwise the style's standard media
    // pixmap.
    return QIcon::fromTheme(QString::fromLatin1(themeName), QApplication::style()->standardIcon(fallback));
}

} // namespace

void makeProminentRed(QPushButton* button)
{
    QPalette palette = button->palette();
    const QColor red = uiColor(UiColor::red, palette);
    // A disabled button keeps the style's disabled look: a red one reads as ready to press.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, red);
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    button->setPalette(palette);
}

QPushButton* makeRecordButton(RecordingSessionControlling& session, const LivePreferences& preferences,
                              QWidget* parent)
{
    auto* record = new QPushButton(symbolIcon("record.circle"), uiString(texts::kRecordTitle), parent);
    record->setObjectName(QStringLiteral("recording.start"));
    record->setAccessibleName(record->text());
    record->setToolTip(uiString(texts::kRecordHelp));
    ScaledFontModifier::apply(record, {.size = 12, .weight = QFont::DemiBold}, preferences);
    // The icon stays square: both sides are scaledMetric of 16 at the current scale.
    followUIScale(record, preferences, [record](double scale) {
        const int icon = scaledMetric(kIconSize, scale);
        record->setIconSize(QSize(icon, icon));
    });
    makeProminentRed(record);
    // The button is the connection's context, so the handler goes away with the button; the
    // session, captured by reference, must outlive it.
    QObject::connect(record, &QPushButton::clicked, record, [&session] { session.start(); });
    return record;
}

RecordingControlsRow::RecordingControlsRow(RecordingSessionControlling& session, const LivePreferences& preferences,
                                           QWidget* parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("recording.controls"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("recording.elapsed"));
    m_time->setTextFormat(Qt::PlainText);
    m_time->setAccessibleName(uiString(texts::kTimeName));
    ScaledFontModifier::apply(m_time, {.size = 24, .monospacedDigit = true, .weight = QFont::Medium}, preferences);
    layout->addWidget(m_time, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    // Cancel gets no accessible name here; apply sets its text and accessible name to the
    // content's cancel title each time.
    m_cancel = addButton(texts::kCancelCountdownTitle, {});
    m_cancel->setObjectName(QStringLiteral("recording.countdown.cancel"));
    m_resume = addButton(texts::kResumeTitle, texts::kResumeName);
    m_resume->setObjectName(QStringLiteral("recording.resume"));
    m_resume->setIcon(mediaIcon("media-playback-start", QStyle::SP_MediaPlay));
    m_pause = addButton(texts::kPauseTitle, texts::kPauseName);
    m_pause->setObjectName(QStringLiteral("recording.pause"));
    m_pause->setIcon(mediaIcon("media-playback-pause", QStyle::SP_MediaPause));
    m_stop = addButton(texts::kStopTitle, texts::kStopName);
    m_stop->setObjectName(QStringLiteral("recording.stop"));
    m_stop->setIcon(mediaIcon("media-playback-stop", QStyle::SP_MediaStop));
    // Stop is red like Record, and it alone among these buttons gets its own font, 13 demi-bold.
    makeProminentRed(m_stop);
    ScaledFontModifier::apply(m_stop, {.size = 13, .weight = QFont::DemiBold}, preferences);
    for (QPushButton* button : {m_cancel, m_resume, m_pause, m_stop})
        layout->addWidget(button, 0, Qt::AlignVCenter);

    // Cancel during the countdown resets the session to idle instead of calling stop.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_session.resetToIdle(); });
    connect(m_resume, &QPushButton::clicked, this, [this] { m_session.resume(); });
    connect(m_pause, &QPushButton::clicked, this, [this] { m_session.pause(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_session.stop(); });

    followUIScale(this, preferences, [this, layout](double scale) {
        layout->setSpacing(scaledMetric(kRowSpacing, scale));
        const int icon = scaledMetric(kIconSize, scale);
        // Only the buttons that have media icons are resized; Cancel has no icon.
        for (QPushButton* button : {m_resume, m_pause, m_stop})
            button->setIconSize(QSize(icon, icon));
    });
}

QPushButton* RecordingControlsRow::addButton(std::string_view title, std::string_view accessibleName)
{
    auto* button = new QPushButton(uiString(title), this);
    // An empty name leaves the accessible name unset, so accessibility falls back to the button's
    // text.
    if (!accessibleName.empty())
        button->setAccessibleName(uiString(accessibleName));
    return button;
}

void RecordingControlsRow::apply(const RecordingControlsContent& content)
{
    // timeText is shown and timeValue becomes the accessible description; they differ during the
    // countdown and the permission wait.
    m_time->setText(QString::fromStdString(content.timeText));
    m_time->setAccessibleDescription(QString::fromStdString(content.timeValue));

    const QString cancelTitle = QString::fromStdString(content.cancelTitle);
    // Text and accessible name are set before the shortcut, because setting a button's text
    // replaces its shortcut with the mnemonic.
    m_cancel->setText(cancelTitle);
    m_cancel->setAccessibleName(cancelTitle);
    // NOTE: a pending question owns Escape; the countdown gives it up meanwhile.
    m_cancel->setShortcut(content.escapeCancelsCountdown ? QKeySequence(Qt::Key_Escape) : QKeySequence());

    // Visibility and enabled state are written each time, so a button that one state hid or
    // disabled is restored by the next.
    m_cancel->setVisible(content.showsCancel);
    m_resume->setVisible(content.showsResume);
    m_pause->setVisible(content.showsPause);
    m_stop->setVisible(content.showsStop);
    m_pause->setEnabled(content.pauseEnabled);
    m_stop->setEnabled(content.stopEnabled);
}

} // namespace kestrova::app
