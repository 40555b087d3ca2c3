// The capture controls beside the source choice while no take is active: the system-audio
// switch, the microphone menu, and the options menu; the toolbar puts Record after them. They
// show the saved preferences and write them at once, so a change concerns the next take. All
// are disabled while a source is being chosen. GUI thread.
#pragma once

#include "Kestrova/recording/options/recording_options_services.h"

#include <QWidget>

#include <optional>
#include <string>

class QMenu;
class QToolButton;

namespace kestrova::app {

class RecordingMenuChip;
class RecordingOptionsMenu;

class RecordingAudioControls final : public QWidget {
    Q_OBJECT
public:
    RecordingAudioControls(const RecordingOptionsServices& services, QWidget* parent = nullptr);
    ~RecordingAudioControls() override;

    RecordingOptionsMenu* optionsMenu() const { return m_options; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSystemAudioToggle();
    void styleSystemAudioToggle(double scale);
    void buildMicrophoneMenu();
    // "Off", then one item per audio input the session offers now.
    void fillMicrophoneItems(QMenu* menu);
    void chooseMicrophone(std::optional<std::string> uniqueID);
    void refresh();
    // Asks again whether sound can be recorded; the answer refreshes the controls.
    void checkSound();

    RecordingOptionsServices m_services;
    RecordingSessionControlling::ObserverID m_observer = 0;
    QToolButton* m_systemAudio = nullptr;
    RecordingMenuChip* m_microphone = nullptr;
    RecordingOptionsMenu* m_options = nullptr;
    std::optional<std::string> m_soundUnavailable;
};

} // namespace kestrova::app
