// A process's end through its pidfd: real children killed, already reaped, or never there.
#include "tests/Kestrova/recording/monitors/monitors_test_support.h"
#include "tests/support/background_child.h"

#include <csignal>

namespace kestrova::app {
namespace {

using test::waitFor;

// A shell that says its pid, then sleeps until it is killed.
struct Sleeper {
    // $$ is the shell's pid, and exec makes sleep take over that same pid, so the printed pid is
    // the process the test kills.
    test::BackgroundChild child{"/bin/sh", {"-c", "echo pid $$; exec sleep 600"}};
    pid_t pid = 0;

    Sleeper()
    {
        const auto line = child.waitForLine("pid ");
        EXPECT_TRUE(line) << child.output();
        // The pid stays 0 when no line came; each test asserts it is positive before using it.
        pid = line ? std::stoi(*line) : 0;
    }
};

class ProcessExitWatchTest : public ::testing::Test {
protected:
    test::WatchLog log;
    // Made with no display and no sound server, only a logger.
    std::unique_ptr<RecordingSystemEvents> events = makeLinuxRecordingSystemEvents({.logger = log.logger()});
};

TEST_F(ProcessExitWatchTest, AKilledProcessIsReportedOnceOnTheGuiThread)
{
    Sleeper sleeper;
    ASSERT_GT(sleeper.pid, 0);
    std::vector<pid_t> exited;
    bool onGui = true;
    auto handle = events->watchProcessExit(sleeper.pid, [&](pid_t pid) {
        exited.push_back(pid);
        onGui = onGui && test::onGuiThread();
    });
    // Released before the end: never reported.
    int releasedCalls = 0;
    // A second watch on the same pid, released before the kill, must never fire.
    auto released = events->watchProcessExit(sleeper.pid, [&](pid_t) { ++releasedCalls; });
    released.reset();

    // Turning the loop once before the kill shows that nothing is reported while the process still
    // runs.
    QCoreApplication::processEvents();
    EXPECT_TRUE(exited.empty()) << "reported while still running";
    ASSERT_EQ(::kill(sleeper.pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !exited.empty(); })) << log.text();
    // A pidfd stays readable: more turns of the loop must not report it again.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(exited, std::vector<pid_t>{sleeper.pid});
    EXPECT_TRUE(onGui);
    EXPECT_EQ(releasedCalls, 0);
}

TEST_F(ProcessExitWatchTest, AProcessAlreadyGoneIsReportedSoonAfter)
{
    pid_t gone = 0;
    {
        // The child is stopped and reaped when this block ends, so the pid no longer names a live
        // child.
        test::BackgroundChild child("/bin/sh", {"-c", "echo pid $$"});
        const auto line = child.waitForLine("pid ");
        ASSERT_TRUE(line) << child.output();
        gone = std::stoi(*line);
    } // stopped and reaped here
    std::vector<pid_t> exited;
    auto handle = events->watchProcessExit(gone, [&](pid_t pid) { exited.push_back(pid); });
    // Even for a process already gone, the report comes later, never during watchProcessExit
    // itself.
    EXPECT_TRUE(exited.empty()) << "reported before the watch was returned";
    ASSERT_TRUE(waitFor([&] { return !exited.empty(); })) << log.text();
    EXPECT_EQ(exited, std::vector<pid_t>{gone});
}

TEST_F(ProcessExitWatchTest, APidThatCannotBeWatchedIsLoggedAndNeverReported)
{
    // Neither 0 nor -1 names a single process. A handle is still returned, and the log says the
    // pid cannot be watched.
    for (const pid_t pid : {pid_t(0), pid_t(-1)}) {
        SCOPED_TRACE(pid);
        int calls = 0;
        auto handle = events->watchProcessExit(pid, [&](pid_t) { ++calls; });
        EXPECT_TRUE(handle);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(log.contains("cannot watch process " + std::to_string(pid))) << log.text();
    }
}

TEST_F(ProcessExitWatchTest, ReleasingTheHandleInsideTheCallbackIsSafe)
{
    Sleeper sleeper;
    ASSERT_GT(sleeper.pid, 0);
    int calls = 0;
    RecordingSystemEvents::Handle handle;
    // The callback clears its own handle; the test waits for that and checks it ran only once.
    handle = events->watchProcessExit(sleeper.pid, [&](pid_t) {
        ++calls;
        handle.reset();
    });
    ASSERT_EQ(::kill(sleeper.pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !handle; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(ProcessExitWatchTest, HandlesOutlivingTheEventsObjectStaySilent)
{
    Sleeper sleeper;
    ASSERT_GT(sleeper.pid, 0);
    int orphanCalls = 0;
    auto orphan = events->watchProcessExit(sleeper.pid, [&](pid_t) { ++orphanCalls; });
    events.reset();

    // A second events object shows when the end has been seen.
    auto witness = makeLinuxRecordingSystemEvents({.logger = log.logger()});
    bool seen = false;
    auto marker = witness->watchProcessExit(sleeper.pid, [&](pid_t) { seen = true; });
    ASSERT_EQ(::kill(sleeper.pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return seen; }));
    EXPECT_EQ(orphanCalls, 0);
    // Releasing a handle after its events object is gone must do nothing harmful.
    orphan.reset();
}

} // namespace
} // namespace kestrova::app
