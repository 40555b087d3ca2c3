// The audio level meters shown while a take is active: per recorded source a line
// "<name>: <level>" over a bar from -60 to 0 dBFS, read as one accessible element. The row
// follows the running take's own preferences, not the saved ones. GUI thread.
#pragma once

#include "Kestrova/recording/recording_session_controlling.h"

#include <QWidget>

#include <string>

namespace kestrova::app {

class LivePreferences;

// One source's meter; painted as a whole so assistive technology reads it once.
class RecordingLevelMeter final : public QWidget {
    Q_OBJECT
public:
    // `key` ends the object name ("recording.meter.system").
    RecordingLevelMeter(std::string name, std::string_view key, const LivePreferences& preferences,
                        QWidget* parent = nullptr);

    void setLevel(double level);
    QString text() const;
    double fraction() const { return m_fraction; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_name;
    std::string m_levelText;
    double m_fraction = 0;
    double m_scale = 1;
};

// Row 6 of the toolbar: the system meter, then the microphone meter, each while the running
// take records that source.
class RecordingAudioMeters final : public QWidget {
    Q_OBJECT
public:
    // The session outlives the row.
    RecordingAudioMeters(RecordingSessionControlling& session, const LivePreferences& preferences,
                         QWidget* parent = nullptr);
    ~RecordingAudioMeters() override;

private:
    void refresh();

    RecordingSessionControlling& m_session;
    RecordingSessionControlling::ObserverID m_observer = 0;
    RecordingLevelMeter* m_system = nullptr;
    RecordingLevelMeter* m_microphone = nullptr;
};

} // namespace kestrova::app
