// The recording options sheet: countdown, frame rate, largest dimension, pointer and clicks,
// and the recording folder. Every control writes the session's preferences at once (stored by
// the session); there is no Save or Cancel, and Done or Escape only closes it. A running take
// keeps what it started with. GUI thread.
#pragma once

#include "Kestrova/recording/options/recording_options_services.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QPushButton;

namespace kestrova::app {

class WrappingPathText;

class RecordingOptionsSheet final : public QDialog {
    Q_OBJECT
public:
    RecordingOptionsSheet(const RecordingOptionsServices& services, QWidget* parent = nullptr);
    ~RecordingOptionsSheet() override;

    // The folder picker, over this sheet; a cancelled or failed pick changes nothing.
    void chooseDestination();
    bool showingDestinationPicker() const { return m_showingDestinationPicker; }

    QComboBox* countdownPicker() const { return m_countdown; }
    QComboBox* frameRatePicker() const { return m_frameRate; }
    QComboBox* dimensionPicker() const { return m_dimension; }
    QCheckBox* pointerToggle() const { return m_pointer; }
    QCheckBox* clicksToggle() const { return m_clicks; }
    WrappingPathText* destinationText() const { return m_destination; }

private:
    void buildForm();
    QComboBox* addPicker(const char* name, std::string_view label, const std::vector<std::int64_t>& values,
                         std::string (*text)(std::int64_t), std::int64_t RecordingPreferences::*field);
    QCheckBox* addToggle(const char* name, std::string_view label, bool RecordingPreferences::*field);
    void buildDestination();
    void refresh();
    void applyScale(double scale);

    struct Picker {
        QComboBox* box;
        std::int64_t RecordingPreferences::*field;
    };
    struct Toggle {
        QCheckBox* box;
        bool RecordingPreferences::*field;
    };

    RecordingOptionsServices m_services;
    std::vector<Picker> m_pickers;
    std::vector<Toggle> m_toggles;
    RecordingSessionControlling::ObserverID m_observer = 0;
    bool m_showingDestinationPicker = false;
    QFormLayout* m_form = nullptr;
    QComboBox* m_countdown = nullptr;
    QComboBox* m_frameRate = nullptr;
    QComboBox* m_dimension = nullptr;
    QCheckBox* m_pointer = nullptr;
    QCheckBox* m_clicks = nullptr;
    WrappingPathText* m_destination = nullptr;
    QPushButton* m_chooseFolder = nullptr;
};

} // namespace kestrova::app
