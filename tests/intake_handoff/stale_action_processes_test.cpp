#include "intake_handoff/stale_action_processes.h"

#include "tests/intake_handoff/handoff_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace kestrova::handoff {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::handoff::test;

constexpr std::uint64_t kSecond = 1'000'000'000ULL;

// Records what the scheduler asks to run; the test runs it.
struct SchedulerFixture {
    std::uint64_t now = 10 * kSecond;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> posted;
    int scans = 0;
    ScanScheduler scheduler{[this] { return now; },
                            [this](std::uint64_t delay, std::function<void()> work) {
                                posted.emplace_back(delay, std::move(work));
                            }};
    void request()
    {
        scheduler.schedule([this] { ++scans; });
    }
    void runLast() { posted.back().second(); }
};

TEST(StaleActionProcesses, RequestsCoalesceAndRunsStayASecondApart)
{
    SchedulerFixture f;
    f.request();
    f.request();
    f.request();
    ASSERT_EQ(f.posted.size(), 1u);
    EXPECT_EQ(f.posted[0].first, 0u); // the first scan starts at once
    f.runLast();
    EXPECT_EQ(f.scans, 1);

    f.now += 300'000'000; // a request while (or just after) the scan runs
    f.request();
    f.request();
    ASSERT_EQ(f.posted.size(), 2u);
    EXPECT_EQ(f.posted[1].first, 700'000'000u); // one second after the last start
    f.now += 700'000'000;
    f.runLast();
    EXPECT_EQ(f.scans, 2);

    f.now += 5 * kSecond;
    f.request();
    EXPECT_EQ(f.posted.back().first, 0u);
    f.runLast();
    f.now -= kSecond; // a clock that reads earlier than the last start waits for nothing
    f.request();
    EXPECT_EQ(f.posted.back().first, 0u);
}

TEST(StaleActionProcesses, EndsOnlyOurHelpersRunningReplacedCode)
{
    kestrova::test::TempDir dir;
    fs::path root = makeInstallTree(dir / "install");
    fs::path otherRoot = makeInstallTree(dir / "other");
    StartGate staleGate(dir / "stale"), currentGate(dir / "current"), foreignGate(dir / "foreign");
    std::string nowhere = (dir / "no-socket").string();

    ClientProcess stale(actionHelperPath(root), {nowhere, "--wait-fifo", staleGate.path().string(), "silent"});
    // Stale too, but under another install: never ours to end.
    ClientProcess foreign(actionHelperPath(otherRoot), {nowhere, "--wait-fifo", foreignGate.path().string(), "silent"});
    replaceExecutable(actionHelperPath(root));
    replaceExecutable(actionHelperPath(otherRoot));
    ClientProcess current(actionHelperPath(root), {nowhere, "--wait-fifo", currentGate.path().string(), "silent"});

    base::LogRouter router;
    auto sink = std::make_shared<base::MemoryLogSink>();
    router.addSink(sink);
    base::Logger logger("com.kestrova.app", "handoff", &router);
    EXPECT_EQ(StaleActionProcesses::scan(helpersFolder(root), "kestrova-action", logger), 1);
    EXPECT_EQ(stale.wait().status, SIGTERM);
    EXPECT_EQ(sink->messages(),
              std::vector<std::string>{"ended 1 file-manager action process(es) still running code from before an update"});

    // Nothing stale is left under this root: a second scan ends nothing and says nothing.
    sink->clear();
    EXPECT_EQ(StaleActionProcesses::scan(helpersFolder(root), "kestrova-action", logger), 0);
    EXPECT_TRUE(sink->messages().empty());

    currentGate.release();
    foreignGate.release();
    EXPECT_EQ(current.wait().output, "NOCONNECT"); // it ran on, unsignalled
    EXPECT_EQ(foreign.wait().output, "NOCONNECT");
}

TEST(StaleActionProcesses, ListsOnlyThisUsersProcesses)
{
    auto pids = StaleActionProcesses::userProcessIDs();
    EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
    for (pid_t pid : pids) {
        struct stat st{};
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_uid, ::getuid());
        }
    }
    auto self = StaleActionProcesses::executablePath(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(*self, fs::canonical("/proc/self/exe").string());
}

} // namespace
} // namespace kestrova::handoff
