/*
 * Decides whether and when to end the event loop. A quit request first lets an active recording
 * ask on its panel, then warns about running or waiting queue work or unsaved transcripts through
 * a non-blocking alert; the answers arrive later through callbacks that end in replyToTerminate.
 * When the quit goes ahead with work still running, the queue is shut down and polled on a
 * single-shot timer until nothing runs or waits, or the deadline passes. Flags keep a second
 * request from opening a second question or starting a second wait.
 */
#include "Kestrova/app/quit_controller.h"

#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/ui_string.h"

#include <QCoreApplication>
#include <QSessionManager>
#include <QTimer>

namespace kestrova::app {

namespace {

// An unset callback counts as false, so a missing queue or recording member reads as idle.
bool call(const std::function<bool()>& f)
{
    return f && f();
}

} // namespace

QuitController::QuitController(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    if (!m_options.terminate)
        m_options.terminate = [] { QCoreApplication::quit(); };
    m_pollTimer = new QTimer(this);
    m_pollTimer->setSingleShot(true);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pollTimer, &QTimer::timeout, this, &QuitController::pollQueue);
}

bool QuitController::recordingActive() const
{
    return call(m_options.recording.isActive);
}

void QuitController::requestQuit()
{
    // One question at a time; a second Quit while it is open or while waiting changes nothing.
    if (m_askPending || m_waiting)
        return;
    // Only now is acted on here; later leaves the reply to the callback that receives the answer.
    const TerminateReply reply = applicationShouldTerminate();
    if (reply == TerminateReply::now)
        replyToTerminate(true);
}

void QuitController::requestQuitWithoutAsking()
{
    // A request during a settle or a wait is ignored; m_settlingRecording is never cleared, so at
    // most one settle is started.
    if (m_waiting || m_settlingRecording)
        return;
    if (recordingActive() && m_options.recording.settle) {
        m_settlingRecording = true;
        QPointer<QuitController> self(this);
        // Saved or not after the wait, the quit goes on: a take left behind stays recoverable.
        m_options.recording.settle([self] {
            if (!self)
                return;
            self->m_askPending = false;
            self->shutDownAndWait();
        });
        return;
    }
    // Without an active recording or a settle callback, the queue is shut down at once.
    shutDownAndWait();
}

void QuitController::shutDownAndWait()
{
    if (m_waiting)
        return;
    if (m_options.queue.shutdown)
        m_options.queue.shutdown();
    awaitQueueStop();
}

void QuitController::lastWindowClosed()
{
    if (!applicationShouldTerminateAfterLastWindowClosed())
        return;
    // Remembers the window's closing as the cause, so a declined quit shows the main window again.
    m_fromLastWindow = true;
    requestQuit();
}

void QuitController::commitDataRequest(QSessionManager& manager)
{
    const bool busy = recordingActive() || call(m_options.queue.hasActiveWork) ||
                      call(m_options.queue.hasUnsavedTranscripts);
    if (!busy)
        return;
    if (manager.allowsInteraction()) {
        // The alerts never block, so the logout is called off and the user's answer decides.
        manager.cancel();
        // Releasing ends this client's interaction with the session manager; the user is asked
        // through requestQuit instead.
        manager.release();
        requestQuit();
        return;
    }
    // Nobody can answer, so the take is settled and the queue shut down without a question.
    requestQuitWithoutAsking();
}

TerminateReply QuitController::applicationShouldTerminate()
{
    // The recording's answer decides first; the panel is shown so the question is seen.
    if (recordingActive()) {
        m_askPending = true;
        if (m_options.recording.requestQuit) {
            QPointer<QuitController> self(this);
            m_options.recording.requestQuit([self](bool agreed) {
                if (self)
                    self->recordingQuitAnswered(agreed);
            });
        }
        if (m_options.recording.showPanel)
            m_options.recording.showPanel();
        return TerminateReply::later;
    }
    return confirmQuitWithActiveWork();
}

bool QuitController::applicationShouldTerminateAfterLastWindowClosed() const
{
    return !recordingActive();
}

void QuitController::recordingQuitAnswered(bool agreed)
{
    m_askPending = false;
    // A refusal shows the panel again and declines the quit, which brings back the main window if
    // its closing started the quit.
    if (!agreed) {
        if (m_options.recording.showPanel)
            m_options.recording.showPanel();
        replyToTerminate(false);
        return;
    }
    const TerminateReply reply = confirmQuitWithActiveWork();
    // now quits at once; cancel, when there is no alerts object, declines.
    if (reply != TerminateReply::later)
        replyToTerminate(reply == TerminateReply::now);
}

TerminateReply QuitController::confirmQuitWithActiveWork()
{
    const bool unsaved = call(m_options.queue.hasUnsavedTranscripts);
    // Nothing to confirm, so the queue is shut down and the quit goes ahead immediately.
    if (!call(m_options.queue.hasActiveWork) && !unsaved) {
        if (m_options.queue.shutdown)
            m_options.queue.shutdown();
        return TerminateReply::now;
    }
    // With no way to ask, the quit is refused.
    if (!m_options.alerts)
        return TerminateReply::cancel;
    m_askPending = true;
    const AlertRequest alert{
        .title = uiString(unsaved ? kUnsavedTranscriptsTitle : kConversionsInProgressTitle),
        .informativeText = uiString(kQuitInformativeText),
        .buttons = {uiString(kKeepConvertingTitle), uiString(kQuitAnywayTitle)},
        .style = AlertStyle::warning,
        // Escape keeps the work going, as Keep Converting does.
        .cancelButton = 0};
    QWidget* parent = m_options.alertParent ? m_options.alertParent() : nullptr;
    QPointer<QuitController> self(this);
    m_options.alerts->showAlert(parent, alert, [self](int response) {
        if (!self)
            return;
        self->m_askPending = false;
        // The buttons are Keep Converting then Quit Anyway, so the first response plus one is Quit
        // Anyway; any other response, Escape included, keeps the work going.
        if (response == kAlertFirstButtonResponse + 1) {
            if (self->m_options.queue.shutdown)
                self->m_options.queue.shutdown();
            self->awaitQueueStop();
        } else {
            self->replyToTerminate(false);
        }
    });
    // The answer arrives later through the presenter; whatever it is, it replies then.
    return TerminateReply::later;
}

void QuitController::replyToTerminate(bool quit)
{
    // The flag is read and cleared in one step, so it applies to this reply only.
    const bool fromLastWindow = std::exchange(m_fromLastWindow, false);
    if (!quit) {
        if (fromLastWindow && m_options.showMainWindow)
            m_options.showMainWindow();
        return;
    }
    // Emitted before terminate so listeners act while the event loop still runs.
    emit quitting();
    m_options.terminate();
}

void QuitController::awaitQueueStop()
{
    // The clock starts here, so waitDeadline counts from the shutdown: with the defaults, about 70
    // polls of 100 ms before giving up.
    m_waiting = true;
    m_waitClock.start();
    pollQueue();
}

void QuitController::pollQueue()
{
    const bool stopped = !call(m_options.queue.hasRunningOrWaitingItems);
    // A queue still busy after the deadline, 7000 ms by default, no longer holds the quit back.
    if (stopped || std::chrono::milliseconds(m_waitClock.elapsed()) >= m_options.waitDeadline) {
        m_waiting = false;
        replyToTerminate(true);
        return;
    }
    // The single-shot timer is restarted on each poll, so only one poll is ever pending.
    m_pollTimer->start(m_options.pollInterval);
}

} // namespace kestrova::app
