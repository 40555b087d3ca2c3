/*
 * Builds the row of capture controls and keeps it in step with the recording session. The
 * constructor builds the system-audio toggle and the microphone chip, adds the options menu,
 * follows the UI scale and registers refresh as a session observer. refresh rewrites every control
 * from the session state plus m_soundUnavailable. A user action copies the session's preferences,
 * changes one field and calls setPreferences, and the observer then brings refresh round.
 * checkSound asks the services whether sound can be recorded and refreshes only when the answer
 * changes.
 */
#include "Kestrova/recording/options/recording_audio_controls.h"

#include "Kestrova/recording/options/recording_menu_chip.h"
#include "Kestrova/recording/options/recording_options_icons.h"
#include "Kestrova/recording/options/recording_options_menu.h"
#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QShowEvent>
#include <QToolButton>

namespace kestrova::app {

namespace texts = recording_options_texts;

namespace {
constexpr double kSpacing = 10;
constexpr double kToggleIconSize = 16;
constexpr double kToggleCornerRadius = 6;
constexpr double kToggleVerticalMargin = 3;
constexpr double kToggleHorizontalMargin = 8;
} // namespace

RecordingAudioControls::RecordingAudioControls(const RecordingOptionsServices& services, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    // session and preferences are dereferenced everywhere below without checks; checkSound alone
    // may be empty.
    Q_ASSERT(m_services.session && m_services.preferences);
    setObjectName(QStringLiteral("recording.audio.controls"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    buildSystemAudioToggle();
    buildMicrophoneMenu();
    row->addWidget(m_systemAudio, 0, Qt::AlignVCenter);
    row->addWidget(m_microphone, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_options = new RecordingOptionsMenu(m_services, this);
    row->addWidget(m_options, 0, Qt::AlignVCenter);
    followUIScale(this, *m_services.preferences, [this, row](double scale) {
        row->setSpacing(scaledMetric(kSpacing, scale));
        styleSystemAudioToggle(scale);
    });

    // The observer captures a raw this, so the destructor removes it before the widget goes.
    m_observer = m_services.session->addObserver([this] { refresh(); });
    refresh();
    checkSound();
}

void RecordingAudioControls::showEvent(QShowEvent* event)
{
    // A sound server started or stopped since the controls were last up shows now.
    checkSound();
    QWidget::showEvent(event);
}

void RecordingAudioControls::checkSound()
{
    if (!m_services.checkSound)
        return;
    // The answer may arrive later: the QPointer drops it if the controls are gone, and an answer
    // equal to the current one causes no refresh. nullopt means sound can be recorded; a string is
    // the reason it cannot, shown as tooltip and description.
    m_services.checkSound([self = QPointer<RecordingAudioControls>(this)](std::optional<std::string> unavailable) {
        if (!self || self->m_soundUnavailable == unavailable)
            return;
        self->m_soundUnavailable = std::move(unavailable);
        self->refresh();
    });
}

RecordingAudioControls::~RecordingAudioControls()
{
    m_services.session->removeObserver(m_observer);
}

void RecordingAudioControls::buildSystemAudioToggle()
{
    m_systemAudio = new QToolButton(this);
    m_systemAudio->setObjectName(QStringLiteral("recording.audio.system"));
    m_systemAudio->setCheckable(true);
    m_systemAudio->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_systemAudio->setFocusPolicy(Qt::StrongFocus);
    m_systemAudio->setText(uiString(texts::kSystemAudioTitle));
    m_systemAudio->setToolTip(uiString(texts::kSystemAudioHelp));
    m_systemAudio->setAccessibleName(uiString(texts::kSystemAudioName));
    ScaledFontModifier::apply(m_systemAudio, {.size = 12}, *m_services.preferences);
    // Only the user's flip writes; the refresh that follows sets the state quietly.
    connect(m_systemAudio, &QToolButton::toggled, this, [this](bool on) {
        RecordingPreferences preferences = m_services.session->state().preferences;
        // An unchanged value is not written back, so no needless setPreferences and observer round
        // trip.
        if (preferences.systemAudio == on)
            return;
        preferences.systemAudio = on;
        m_services.session->setPreferences(std::move(preferences));
    });
}

void RecordingAudioControls::styleSystemAudioToggle(double scale)
{
    const int icon = scaledMetric(kToggleIconSize, scale);
    m_systemAudio->setIconSize(QSize(icon, icon));
    // A button that shows its state: a plain fill while off, the accent tint and outline while on.
    const QColor fill = palette().color(QPalette::Text);
    const QColor accent = uiColor(UiColor::accent, palette());
    // Arguments in order: text colour RGB, corner radius, vertical and horizontal padding, accent
    // RGB; the accent's %7 to %9 are used twice, for the checked fill and its border.
    m_systemAudio->setStyleSheet(
        QStringLiteral("QToolButton { background-color: rgba(%1, %2, %3, 0.06); border: 1px solid transparent; "
                       "border-radius: %4px; padding: %5px %6px; }"
                       "QToolButton:checked { background-color: rgba(%7, %8, %9, 0.16); "
                       "border: 1px solid rgba(%7, %8, %9, 0.55); }"
                       "QToolButton:focus { border: 1px solid palette(highlight); }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(scaledMetric(kToggleCornerRadius, scale))
            .arg(scaledMetric(kToggleVerticalMargin, scale))
            .arg(scaledMetric(kToggleHorizontalMargin, scale))
            .arg(accent.red())
            .arg(accent.green())
            .arg(accent.blue()));
}

void RecordingAudioControls::buildMicrophoneMenu()
{
    m_microphone = new RecordingMenuChip(*m_services.preferences, this);
    m_microphone->setObjectName(QStringLiteral("recording.audio.microphone"));
    m_microphone->setAccessibleName(uiString(texts::kMicrophoneName));
    auto* menu = new QMenu(m_microphone);
    menu->setObjectName(QStringLiteral("recording.audio.microphone.menu"));
    menu->setTitle(uiString(texts::kMicrophoneName));
    menu->setAccessibleName(uiString(texts::kMicrophoneName));
    // The inputs are asked for each time the items are built, so a device plugged in since shows.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        fillMicrophoneItems(menu);
        // Opening the menu also asks again about sound, so the chip's enabled state and reason
        // catch up while the user looks.
        checkSound();
    });
    m_microphone->setMenu(menu);
}

void RecordingAudioControls::fillMicrophoneItems(QMenu* menu)
{
    // clear() deletes the actions built last time, with their connections, so items never pile up
    // across openings.
    menu->clear();
    QAction* off = menu->addAction(uiString(texts::kMicrophoneOff));
    off->setObjectName(QStringLiteral("recording.audio.microphone.off"));
    // "Off" stores nullopt as microphoneID, which refresh reads as microphone off.
    connect(off, &QAction::triggered, this, [this] { chooseMicrophone(std::nullopt); });
    for (const RecordingMicrophone& microphone : m_services.session->discoverMicrophones()) {
        QAction* item = menu->addAction(QString::fromStdString(microphone.localizedName));
        item->setData(QString::fromStdString(microphone.uniqueID));
        // The ID is captured by value; the item's data only mirrors it, chooseMicrophone uses the
        // capture.
        connect(item, &QAction::triggered, this, [this, id = microphone.uniqueID] { chooseMicrophone(id); });
    }
}

void RecordingAudioControls::chooseMicrophone(std::optional<std::string> uniqueID)
{
    // The whole preferences are copied and written back with one field changed, so other settings
    // are kept.
    RecordingPreferences preferences = m_services.session->state().preferences;
    preferences.microphoneID = std::move(uniqueID);
    m_services.session->setPreferences(std::move(preferences));
}

void RecordingAudioControls::refresh()
{
    const RecordingSessionState& state = m_services.session->state();
    const bool systemAudio = state.preferences.systemAudio;
    {
        // Scoped so only setChecked is silenced; the toggled handler would otherwise write
        // preferences from a refresh.
        const QSignalBlocker quiet(m_systemAudio);
        m_systemAudio->setChecked(systemAudio);
    }
    m_systemAudio->setIcon(recordingAudioIcon(systemAudio ? "speaker.wave.2" : "speaker.slash"));

    const bool microphone = state.preferences.microphoneID.has_value();
    m_microphone->setChip(uiString(microphone ? texts::kMicrophoneOnTitle : texts::kMicrophoneOffTitle),
                          recordingAudioIcon(microphone ? "mic" : "mic.slash"));
    const QString summary = QString::fromStdString(m_services.session->audioSummary());

    // Without a sound server both say why before Record; a choice still on can be turned off.
    const QString why = m_soundUnavailable ? QString::fromStdString(*m_soundUnavailable) : QString();
    // Example: no sound server and system audio off gives a disabled toggle; the same with system
    // audio on leaves it enabled.
    m_systemAudio->setEnabled(!m_soundUnavailable || systemAudio);
    m_systemAudio->setToolTip(m_soundUnavailable ? why : uiString(texts::kSystemAudioHelp));
    m_systemAudio->setAccessibleDescription(why);
    m_microphone->setEnabled(!m_soundUnavailable || microphone);
    m_microphone->setToolTip(why);
    // Read as "<summary>. <reason>" while sound is unavailable, otherwise just the session's audio
    // summary.
    m_microphone->setAccessibleDescription(m_soundUnavailable ? summary + QStringLiteral(". ") + why : summary);

    // Disables the whole row, options menu included, while the phase is selecting.
    setEnabled(state.phase != RecordingPhase::selecting);
}

} // namespace kestrova::app
