// A crashing child leaves a private record behind and the next start turns it into a stored
// report whose frames name this program; a loop stalled for three seconds adds a hang.
#include "tests/Kestrova/settings/diagnostics/diagnostics_test_support.h"

#include "Kestrova/settings/diagnostics/crash_handler.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

namespace kestrova::app {
namespace {

using test::ReporterFixture;

// A loop of posted calls on the child's main thread, as the GUI thread's event loop.
class CallLoop {
public:
    void post(std::function<void()> call)
    {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_wake.notify_one();
    }
    // Runs the first call that arrives.
    void runOne()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_calls.empty(); });
        auto call = std::move(m_calls.front());
        m_calls.pop_front();
        lock.unlock();
        call();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
};

bool hasHangRecord(const std::filesystem::path& pending)
{
    for (const auto& name : kestrova::test::folderEntries(pending))
        if (name.find("-hang-") != std::string::npos)
            return true;
    return false;
}

// Forks a child that registers a reporter over `home` as run `tag`, optionally stalls its
// loop for three seconds, then raises SIGSEGV. Returns its wait status.
int runCrashingChild(const std::filesystem::path& home, const std::string& tag, bool stallFirst)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ReporterFixture fixture(home, tag);
        CallLoop loop;
        if (stallFirst)
            fixture.reporter->watchForHangs([&loop](std::function<void()> call) { loop.post(std::move(call)); },
                                            ::pthread_self());
        fixture.reporter->registerCollector();
        if (!fixture.reporter->isRegistered())
            ::_exit(3);
        if (stallFirst) {
            loop.runOne(); // the watchdog's first beat: the loop answers
            std::this_thread::sleep_for(std::chrono::seconds(3));
            // The sample is written on the watchdog's thread; the crash must not race it.
            for (int i = 0; i < 500 && !hasHangRecord(fixture.pending()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::raise(SIGSEGV);
        ::_exit(4);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

nlohmann::json readJson(const std::filesystem::path& path)
{
    return nlohmann::json::parse(kestrova::test::readFile(path), nullptr, false);
}

TEST(CrashHandler, ACrashedChildIsReportedAtTheNextStart)
{
    kestrova::test::TempDir home;
    const int status = runCrashingChild(home.path(), "C0FFEE01", false);
    // Our handler hands the signal on: the child still dies of it (AddressSanitizer, when it
    // sits behind us, reports it and exits instead).
    EXPECT_TRUE(test::childEnding(status) == "signal 11" || test::childEnding(status) == "exit 1")
        << test::childEnding(status);

    ReporterFixture next(home.path(), "D00DFEED");
    const auto record = next.pending() / CrashHandler::crashRecordName("C0FFEE01");
    ASSERT_TRUE(std::filesystem::exists(record)) << "no pending record";
    EXPECT_EQ(modeOf(record), 0600u);
    EXPECT_EQ(modeOf(next.pending()), 0700u);
    const auto raw = readJson(record);
    EXPECT_EQ(raw.value("signalName", ""), "SIGSEGV");

    registerCrashDiagnosticsAtLaunch(*next.reporter, true);
    next.reporter->unregisterCollector();
    const auto reports = next.reporter->storedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(),
                                 std::regex(R"(diagnostic-\d{8}-\d{6}-crash-[0-9A-F]{8}\.json)")))
        << reports[0];
    EXPECT_EQ(modeOf(reports[0]), 0600u);
    const auto payload = readJson(reports[0]);
    ASSERT_TRUE(payload.is_object());
    ASSERT_EQ(payload["crashDiagnostics"].size(), 1u);
    const auto& crash = payload["crashDiagnostics"][0];
    EXPECT_EQ(crash.value("signal", 0), SIGSEGV);
    EXPECT_EQ(crash.value("appVersion", ""), "9.8.7");
    EXPECT_TRUE(test::framesName(crash, test::ownModuleName())) << crash.dump();
    EXPECT_TRUE(payload["hangDiagnostics"].empty());
    EXPECT_EQ(kestrova::test::folderEntries(next.pending()), std::vector<std::string>{});
}

TEST(CrashHandler, AStalledLoopThenACrashMakeOneCrashAndHangReport)
{
    kestrova::test::TempDir home;
    const int status = runCrashingChild(home.path(), "5EED0002", true);
    EXPECT_TRUE(test::childEnding(status) == "signal 11" || test::childEnding(status) == "exit 1")
        << test::childEnding(status);

    ReporterFixture next(home.path(), "D00DFEED");
    next.reporter->deliverPendingReports();
    const auto reports = next.reporter->storedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(),
                                 std::regex(R"(diagnostic-\d{8}-\d{6}-crash-hang-[0-9A-F]{8}\.json)")))
        << reports[0];
    const auto payload = readJson(reports[0]);
    ASSERT_EQ(payload["hangDiagnostics"].size(), 1u);
    const auto& hang = payload["hangDiagnostics"][0];
    EXPECT_GE(hang.value("stalledMilliseconds", 0), 2000);
    // The sampled stack is the stalled thread's: it runs through this program.
    EXPECT_TRUE(test::framesName(hang, test::ownModuleName())) << hang.dump();
    EXPECT_EQ(payload["crashDiagnostics"].size(), 1u);
}

TEST(CrashHandler, APendingFolderThatIsALinkIsRefused)
{
    kestrova::test::TempDir home;
    ReporterFixture fixture(home.path());
    ASSERT_TRUE(fixture.reporter->reportsDirectory());
    std::filesystem::create_directory(home / "elsewhere");
    std::filesystem::create_directory_symlink(home / "elsewhere", fixture.pending());

    fixture.reporter->registerCollector();
    EXPECT_FALSE(fixture.reporter->isRegistered());
    EXPECT_FALSE(CrashHandler::installed());
    ASSERT_EQ(fixture.sink->messages().size(), 1u);
    EXPECT_TRUE(fixture.sink->messages()[0].starts_with("could not install the crash handler"));
}

} // namespace
} // namespace kestrova::app
