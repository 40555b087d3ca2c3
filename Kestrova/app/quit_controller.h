// Every way of quitting in one place: File ▸ Quit, the last window closing, SIGTERM and
// SIGINT, and the session ending. Running work and unsaved transcripts are confirmed first;
// after "Quit Anyway" the queue is shut down and the quit waits a bounded time for it.
#pragma once

#include "Kestrova/app/app_texts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QSessionManager;
class QTimer;
class QWidget;

namespace kestrova::app {

class Alerts;

// What quitting needs of the queue; the application hands in the real queue's.
struct QuitQueue {
    std::function<bool()> hasActiveWork;         // some item running or waiting
    std::function<bool()> hasUnsavedTranscripts;
    std::function<bool()> hasRunningOrWaitingItems;
    std::function<void()> shutdown;              // no job starts any more; the running one is cancelled
};

// A screen recording settles its own quit question first. Until recording exists nothing is
// ever active and the other members are not called.
struct QuitRecording {
    std::function<bool()> isActive;
    // Asks on the recording panel; `answered` runs once on the GUI thread.
    std::function<void(std::function<void(bool agreed)> answered)> requestQuit;
    std::function<void()> showPanel;
    // Stops and saves the take without asking; `done` runs once on the GUI thread.
    std::function<void(std::function<void()> done)> settle;
};

enum class TerminateReply { cancel = 0, now = 1, later = 2 };

// GUI thread only.
class QuitController final : public QObject {
    Q_OBJECT
public:
    struct Options {
        QuitQueue queue;
        QuitRecording recording;
        Alerts* alerts = nullptr;
        std::function<QWidget*()> alertParent;
        // Ends the event loop; default QCoreApplication::quit.
        std::function<void()> terminate;
        // Shows the main window again when a quit from its closing was declined.
        std::function<void()> showMainWindow;
        std::chrono::milliseconds waitDeadline{7000};
        std::chrono::milliseconds pollInterval{100};
    };

    explicit QuitController(Options options, QObject* parent = nullptr);

    // File ▸ Quit and the like: may ask.
    void requestQuit();
    // SIGTERM/SIGINT: nobody is asked; a running take is saved first, then running work is
    // shut down and waited for.
    void requestQuitWithoutAsking();
    // The last window closed: stays while recording, else the quit above.
    void lastWindowClosed();
    // The session is ending: asks (and cancels the shutdown for that) when it may interact,
    // else shuts the queue down and quits.
    void commitDataRequest(QSessionManager& manager);

    TerminateReply applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    TerminateReply confirmQuitWithActiveWork();
    void recordingQuitAnswered(bool agreed);

    bool isWaitingForQueue() const { return m_waiting; }

signals:
    // After the decision to quit, just before terminate runs.
    void quitting();

private:
    void replyToTerminate(bool quit);
    void shutDownAndWait();
    void awaitQueueStop();
    void pollQueue();
    bool recordingActive() const;

    Options m_options;
    bool m_askPending = false;
    bool m_waiting = false;
    bool m_settlingRecording = false;
    bool m_fromLastWindow = false;
    QElapsedTimer m_waitClock;
    QTimer* m_pollTimer = nullptr;
};

} // namespace kestrova::app
