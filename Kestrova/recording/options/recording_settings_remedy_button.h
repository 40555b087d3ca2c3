// The button beside a recording error that opens the desktop's sound settings when the
// microphone failed. It lowers the floating panel first so the settings window comes to the
// front. Screen sharing is granted in the desktop's own dialog, so that remedy has no button
// and stays hidden. Without a sound-settings program the button is disabled and says why.
// GUI thread.
#pragma once

#include "Kestrova/recording/options/recording_options_services.h"

#include "kestrova_base/log/logger.h"

#include <QPushButton>

#include <functional>

namespace kestrova::app {

class RecordingSettingsRemedyButton final : public QPushButton {
    Q_OBJECT
public:
    // `beforeOpen` runs first on every press; the toolbar passes one that does nothing.
    RecordingSettingsRemedyButton(RecordingSettingsRemedy remedy, std::function<void()> beforeOpen,
                                  const RecordingOptionsServices& services, QWidget* parent = nullptr);

    RecordingSettingsRemedy remedy() const { return m_remedy; }
    void setRemedy(RecordingSettingsRemedy remedy);
    // Looks for the sound settings again: enabled when found.
    void updateAvailability();
    // beforeOpen, the panel lowered, then the settings started; a failed start is only logged.
    void press();

private:
    RecordingSettingsRemedy m_remedy;
    std::function<void()> m_beforeOpen;
    RecordingOptionsServices m_services;
    base::Logger m_logger = base::categoryLogger(base::LogCategory::recording);
};

// Row 11 of the toolbar: the remedy button for the session's pending remedy.
class RecordingRemedyRow final : public QWidget {
    Q_OBJECT
public:
    RecordingRemedyRow(const RecordingOptionsServices& services, QWidget* parent = nullptr);
    ~RecordingRemedyRow() override;

    RecordingSettingsRemedyButton* button() const { return m_button; }

private:
    void refresh();

    RecordingSessionControlling& m_session;
    RecordingSessionControlling::ObserverID m_observer = 0;
    RecordingSettingsRemedyButton* m_button = nullptr;
    std::optional<RecordingSettingsRemedy> m_lastRemedy;
};

} // namespace kestrova::app
