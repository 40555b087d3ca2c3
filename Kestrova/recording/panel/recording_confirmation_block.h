// The questions asked before a take is ended or thrown away: the take actions that raise
// them, and the block that shows the pending one with its cancel and accept buttons. Only
// the accept button makes the session act. GUI thread.
#pragma once

#include "Kestrova/recording/recording_session_controlling.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace kestrova::app {

class LivePreferences;

// The one way the toolbar raises a question: nothing while the application's quit request
// waits (its question stays); otherwise the guide closes and the question replaces any other.
void requestConfirmation(RecordingSessionControlling& session, RecordingConfirmation confirmation);

// "Save and restart…" and "Discard take…", shown while recording or paused.
class RecordingTakeActions final : public QWidget {
    Q_OBJECT
public:
    RecordingTakeActions(RecordingSessionControlling& session, const LivePreferences& preferences,
                         QWidget* parent = nullptr);
};

class RecordingConfirmationBlock final : public QWidget {
    Q_OBJECT
public:
    RecordingConfirmationBlock(RecordingSessionControlling& session, const LivePreferences& preferences,
                               QWidget* parent = nullptr);

    // Shows the texts and buttons of the pending question; hidden by the toolbar when none.
    void apply(std::optional<RecordingConfirmation> confirmation);

private:
    RecordingSessionControlling& m_session;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_accept = nullptr;
};

} // namespace kestrova::app
