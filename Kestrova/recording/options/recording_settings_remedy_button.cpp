/*
 * Provides a button that opens the desktop's sound settings program, and a row that holds one such
 * button and keeps its remedy in step with the session. The button is shown only for the
 * microphone remedy and is enabled only while a program is found on the search path. The row
 * observes the session and passes each new, non-empty remedy to setRemedy, which renames, shows or
 * hides the button and searches again. A press runs both hooks, then finds and launches the
 * program, logging any failure.
 */
#include "Kestrova/recording/options/recording_settings_remedy_button.h"

#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/kit/ui_string.h"

#include <QHBoxLayout>

namespace kestrova::app {

namespace texts = recording_options_texts;

RecordingSettingsRemedyButton::RecordingSettingsRemedyButton(RecordingSettingsRemedy remedy,
                                                             std::function<void()> beforeOpen,
                                                             const RecordingOptionsServices& services, QWidget* parent)
    : QPushButton(uiString(texts::kOpenSoundSettings), parent), m_remedy(remedy), m_beforeOpen(std::move(beforeOpen)),
      m_services(services)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { press(); });
    setRemedy(remedy);
}

void RecordingSettingsRemedyButton::setRemedy(RecordingSettingsRemedy remedy)
{
    m_remedy = remedy;
    // The object name follows the remedy, as "recording." plus its raw value plus ".settings".
    setObjectName(QStringLiteral("recording.") + uiString(rawValue(remedy)) + QStringLiteral(".settings"));
    setVisible(remedy == RecordingSettingsRemedy::microphone);
    updateAvailability();
}

void RecordingSettingsRemedyButton::updateAvailability()
{
    // An empty searchPath counts as not found.
    const bool found =
        m_services.searchPath && findSoundSettings(m_services.searchPath()).has_value();
    setEnabled(found);
    const QString reason = found ? QString() : uiString(texts::kNoSoundSettings);
    setToolTip(reason);
    setAccessibleDescription(reason);
}

void RecordingSettingsRemedyButton::press()
{
    if (m_remedy != RecordingSettingsRemedy::microphone)
        return;
    // The hooks run before the lookup, so they run even when no program turns out to be there.
    if (m_beforeOpen)
        m_beforeOpen();
    if (m_services.lowerForSystemPermission)
        m_services.lowerForSystemPermission();
    const std::optional<SoundSettingsProgram> settings =
        m_services.searchPath ? findSoundSettings(m_services.searchPath()) : std::nullopt;
    // A program found earlier may be gone by now, so this logs the loss and re-runs the check,
    // which disables the button with its reason.
    if (!settings) {
        m_logger.error("sound settings not found");
        updateAvailability();
        return;
    }
    if (auto launched = launchSoundSettings(*settings); !launched)
        m_logger.error("sound settings did not start: %{public}s", launched.error().message());
}

RecordingRemedyRow::RecordingRemedyRow(const RecordingOptionsServices& services, QWidget* parent)
    : QWidget(parent), m_session(*services.session)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // With no remedy yet, the button is built for the microphone remedy and is therefore visible
    // from the start.
    const RecordingSettingsRemedy initial =
        m_session.state().settingsRemedy.value_or(RecordingSettingsRemedy::microphone);
    m_button = new RecordingSettingsRemedyButton(initial, [] {}, services, this);
    row->addWidget(m_button);
    row->addStretch(1);
    // Remembering the current remedy means refresh acts only on a later change.
    m_lastRemedy = m_session.state().settingsRemedy;
    m_observer = m_session.addObserver([this] { refresh(); });
}

RecordingRemedyRow::~RecordingRemedyRow()
{
    m_session.removeObserver(m_observer);
}

void RecordingRemedyRow::refresh()
{
    // Looked at again each time a remedy is raised, so a settings program installed since counts.
    const std::optional<RecordingSettingsRemedy>& remedy = m_session.state().settingsRemedy;
    if (remedy == m_lastRemedy)
        return;
    m_lastRemedy = remedy;
    // A remedy that goes back to none leaves the button as it was.
    if (remedy)
        m_button->setRemedy(*remedy);
}

} // namespace kestrova::app
