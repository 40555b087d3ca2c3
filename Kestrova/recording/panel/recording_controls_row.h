// The controls that drive a take: the time display with Cancel during the countdown, or
// Pause/Resume and Stop; and the Record button that ends the capture controls while no take
// runs. Each button calls one operation of the session and changes nothing itself. GUI thread.
#pragma once

#include "Kestrova/recording/panel/recording_controls_content.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrova::app {

class LivePreferences;

class RecordingControlsRow final : public QWidget {
    Q_OBJECT
public:
    // The session must outlive the row.
    RecordingControlsRow(RecordingSessionControlling& session, const LivePreferences& preferences,
                         QWidget* parent = nullptr);

    void apply(const RecordingControlsContent& content);

private:
    QPushButton* addButton(std::string_view title, std::string_view accessibleName);

    RecordingSessionControlling& m_session;
    QLabel* m_time = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_resume = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
};

// Red and prominent, for Record and Stop.
void makeProminentRed(QPushButton* button);

// The Record button; the toolbar places it last in the capture controls.
QPushButton* makeRecordButton(RecordingSessionControlling& session, const LivePreferences& preferences,
                              QWidget* parent);

} // namespace kestrova::app
