// The quit decisions: nothing running quits at once, running work and unsaved transcripts
// ask first, "Quit Anyway" waits a bounded time, a recording keeps the app, and SIGTERM
// stops a running job's child before the app ends.
#include "Kestrova/app/quit_controller.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/shell/termination_signals.h"

#include "kestrova_base/processes/process_runner.h"
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <thread>

namespace kestrova::app {
namespace {

// The booleans decide what the fake queue and recording report, and the counters record what the
// controller called. The clock measures from the controller's creation to its terminate call.
class QuitTest : public ::testing::Test {
protected:
    // Each call replaces any earlier controller and restarts the clock. The 10 ms poll interval
    // lets the waits below end soon after the fake job stops.
    QuitController& controller(std::chrono::milliseconds deadline = std::chrono::milliseconds(7000))
    {
        QuitController::Options options;
        // Active work and running-or-waiting items are the same condition here: either a running
        // job or a waiting file.
        options.queue = {.hasActiveWork = [this] { return running || waiting; },
                         .hasUnsavedTranscripts = [this] { return unsaved; },
                         .hasRunningOrWaitingItems = [this] { return running || waiting; },
                         .shutdown = [this] {
                             // Shutdown drops waiting files at once, but `running` stays true
                             // until the test clears it, which models a job that takes time to
                             // stop after cancellation.
                             ++shutdowns;
                             waiting = false;
                             if (onShutdown)
                                 onShutdown();
                         }};
        options.recording = {.isActive = [this] { return recording; },
                             .requestQuit = [this](std::function<void(bool)> answered) {
                                 // The recording's answer is held for the test to give later, so
                                 // the controller must wait for it.
                                 recordingAnswer = std::move(answered);
                             },
                             .showPanel = [this] { ++panelShown; },
                             .settle = [this](std::function<void()> done) {
                                 ++settles;
                                 // The settle completion is kept, so the test decides when the
                                 // take counts as saved.
                                 settled = std::move(done);
                             }};
        options.alerts = &alerts;
        options.terminate = [this] {
            ++terminations;
            // Termination is only recorded, with the milliseconds since the controller was made.
            terminatedAfter = clock.elapsed();
        };
        options.showMainWindow = [this] { ++mainWindowShown; };
        options.waitDeadline = deadline;
        options.pollInterval = std::chrono::milliseconds(10);
        m_controller = std::make_unique<QuitController>(std::move(options));
        clock.start();
        return *m_controller;
    }

    // Gives null when no dialog is open or the open one is not a message box.
    QMessageBox* alert() { return qobject_cast<QMessageBox*>(presenter.currentDialog()); }

    ModalPresenter presenter;
    QtAlerts alerts{presenter};
    bool running = false;
    bool waiting = false;
    bool unsaved = false;
    bool recording = false;
    int shutdowns = 0;
    int terminations = 0;
    int panelShown = 0;
    int settles = 0;
    std::function<void()> settled;
    int mainWindowShown = 0;
    qint64 terminatedAfter = -1;
    QElapsedTimer clock;
    std::function<void()> onShutdown;
    std::function<void(bool)> recordingAnswer;
    std::unique_ptr<QuitController> m_controller;
};

TEST_F(QuitTest, DecisionTable)
{
    struct Case {
        const char* name;
        bool running, waiting, unsaved;
        std::optional<const char*> alertTitle; // none: quits at once
    };
    const Case cases[] = {
        {"nothing queued or only finished, failed and preset-less items", false, false, false, std::nullopt},
        {"unsaved transcripts only", false, false, true, "Unsaved transcripts"},
        {"a running job", true, false, false, "Conversions in progress"},
        {"a waiting file", false, true, false, "Conversions in progress"},
        {"running work and unsaved transcripts", true, false, true, "Unsaved transcripts"},
    };
    for (const auto& c : cases) {
        for (const bool insist : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (insist ? " / Quit Anyway" : " / Keep Converting"));
            running = c.running;
            waiting = c.waiting;
            unsaved = c.unsaved;
            // The counters are reset for each pass because the fixture is shared across the whole
            // table.
            shutdowns = terminations = 0;
            // A new controller for each pass, so no question left open earlier can affect this
            // one.
            controller().requestQuit();
            if (!c.alertTitle) {
                EXPECT_EQ(alert(), nullptr);
                EXPECT_EQ(shutdowns, 1);
                EXPECT_EQ(terminations, 1);
                continue;
            }
            QMessageBox* box = alert();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), *c.alertTitle);
            EXPECT_EQ(box->informativeText(), QString::fromUtf8(kQuitInformativeText.data()));
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            ASSERT_EQ(box->buttons().size(), 2);
            EXPECT_EQ(box->buttons()[0]->text(), "Keep Converting");
            EXPECT_EQ(box->buttons()[1]->text(), "Quit Anyway");
            // A second request while the question is open asks nothing more.
            m_controller->requestQuit();
            // No second dialog was queued behind the open one.
            EXPECT_EQ(presenter.pendingCount(), 0u);
            // Button 0 is Keep Converting and button 1 is Quit Anyway, as checked above.
            box->buttons()[insist ? 1 : 0]->click();
            if (!insist) {
                EXPECT_EQ(shutdowns, 0);
                EXPECT_EQ(terminations, 0);
                continue;
            }
            // The queue is shut down as soon as the user insists, before any job has stopped.
            EXPECT_EQ(shutdowns, 1);
            // The fake job stops 50 ms after its cancellation.
            if (running)
                QTimer::singleShot(50, [this] { running = false; });
            // The controller polls every 10 ms until nothing is running or waiting. A job cleared
            // at 50 ms, or a waiting file dropped by shutdown, lets it terminate far below 1000
            // ms, well short of the 7000 ms deadline.
            ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
            EXPECT_LT(terminatedAfter, 1000);
        }
    }
}

// `running` is never cleared, so only the 300 ms deadline can end the wait; the upper bound allows
// for polling and scheduling slack.
TEST_F(QuitTest, AJobThatIgnoresCancellationStopsTheWaitAtTheDeadline)
{
    running = true;
    auto& quit = controller(std::chrono::milliseconds(300));
    quit.requestQuit();
    ASSERT_NE(alert(), nullptr);
    alert()->buttons()[1]->click();
    // Right after Quit Anyway, the controller is waiting on the queue rather than quitting.
    EXPECT_TRUE(quit.isWaitingForQueue());
    ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
    EXPECT_GE(terminatedAfter, 300);
    EXPECT_LT(terminatedAfter, 2000);
}

TEST_F(QuitTest, ARecordingKeepsTheAppAfterItsLastWindowAndAnswersFirst)
{
    recording = true;
    auto& quit = controller();
    // While recording, closing the last window neither terminates nor asks the recording anything.
    EXPECT_FALSE(quit.applicationShouldTerminateAfterLastWindowClosed());
    quit.lastWindowClosed();
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(recordingAnswer);

    running = true;
    quit.requestQuit();
    // The recording is asked before the queue: its panel is shown and no conversion alert opens
    // yet.
    ASSERT_TRUE(recordingAnswer);
    EXPECT_EQ(panelShown, 1);
    EXPECT_EQ(alert(), nullptr);
    // std::exchange empties the held answer while calling it, so a new request is detectable. A
    // refusal shows the panel again and quits nothing.
    std::exchange(recordingAnswer, {})(false);
    EXPECT_EQ(panelShown, 2);
    EXPECT_EQ(terminations, 0);

    quit.requestQuit();
    std::exchange(recordingAnswer, {})(true);
    // Agreed: the running conversion is asked about next.
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->text(), "Conversions in progress");
    // Keep Converting after agreeing to stop the recording still leaves the app running.
    alert()->buttons()[0]->click();
    EXPECT_EQ(terminations, 0);
}

// Nobody can be asked on SIGTERM: the take is saved first, even over a question already open,
// and the queue is shut down only after it has settled; a second signal meanwhile changes nothing.
TEST_F(QuitTest, SigtermDuringATakeSavesItBeforeTheQueueStops)
{
    recording = true;
    running = true;
    auto& quit = controller();
    quit.requestQuit();
    ASSERT_TRUE(recordingAnswer);
    // Quitting without asking settles the take once, even with the recording question still open
    // and a second signal arriving; nothing shuts down until settle completes.
    quit.requestQuitWithoutAsking();
    quit.requestQuitWithoutAsking();
    EXPECT_EQ(settles, 1);
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(terminations, 0);

    running = false;
    // Completing settle with the job already stopped lets shutdown and termination follow.
    std::exchange(settled, {})();
    // Settled or not, the quit goes on and asks nothing.
    EXPECT_EQ(shutdowns, 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 5000));
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(QuitTest, ClosingTheLastWindowQuitsWhenIdleAndComesBackWhenTheUserKeepsConverting)
{
    auto& quit = controller();
    // With nothing running, closing the last window terminates at once.
    quit.lastWindowClosed();
    EXPECT_EQ(terminations, 1);

    running = true;
    terminations = 0;
    quit.lastWindowClosed();
    ASSERT_NE(alert(), nullptr);
    // Keep Converting after a last-window close brings the main window back instead of quitting.
    alert()->buttons()[0]->click();
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(mainWindowShown, 1);
}

// SIGTERM goes through the self-pipe to the controller, which asks nobody, cancels the
// running job and ends the app once its child is gone, well within the bound.
TEST_F(QuitTest, SigtermStopsARunningJobsChildAndQuits)
{
    base::ProcessRunner runner;
    std::atomic<bool> jobEnded = false;
    // A real ProcessRunner runs a long sleep on its own thread; `jobEnded` flips only when run
    // returns.
    std::thread job([&] {
        base::ProcessRunner::RunRequest request;
        request.executable = "/bin/sleep";
        request.arguments = {"30"};
        (void)runner.run(std::move(request));
        jobEnded = true;
    });
    // SIGTERM is raised only once the sleep child exists, so there is a real child to stop.
    ASSERT_TRUE(QTest::qWaitFor([] { return !test::childProcesses().empty(); }, 5000));
    running = true;
    // Shutdown cancels the runner, which is what ends the sleep child.
    onShutdown = [&runner] { runner.cancel(1.0); };
    auto& quit = controller();
    TerminationSignals termination;
    ASSERT_TRUE(termination.isInstalled());
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &quit,
                     [&](int) { quit.requestQuitWithoutAsking(); });
    // Deferred until the event loop spins inside qWaitFor. The poll timer is parented to the
    // controller so it goes with it, and every 5 ms it mirrors whether the job has ended.
    QTimer::singleShot(0, [this, &jobEnded] {
        // The job's item stops running when its child is reaped.
        auto* poll = new QTimer(m_controller.get());
        QObject::connect(poll, &QTimer::timeout, [this, &jobEnded] { running = !jobEnded; });
        poll->start(5);
    });
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 10000));
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(shutdowns, 1);
    // Staying under the 7000 ms default deadline shows the quit followed the child's end, not the
    // timeout.
    EXPECT_LT(terminatedAfter, 7000);
    job.join();
    EXPECT_TRUE(jobEnded);
    // The cancelled sleep must have been reaped, leaving no child behind.
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
}

} // namespace
} // namespace kestrova::app
