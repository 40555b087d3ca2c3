// Display changes on a private Xvfb: RandR monitors set and deleted with xrandr, and the
// server going away.
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "tests/Kestrova/recording/monitors/monitors_test_support.h"
#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <algorithm>

namespace kestrova::app {
namespace {

using test::waitFor;

// Starts a private Xvfb, reads the display number it writes, opens a test connection for reading
// the current displays, and makes the events object over that same display.
class DisplayChangeWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server writes its display number once it accepts connections; no reset when
        // the last client leaves, so monitors set by one xrandr stay for the next.
        const std::filesystem::path numberFile = folder.path() / "display";
        // The shell receives the file path as $0 and opens descriptor 3 on it for -displayfd. exec
        // replaces the shell, so the child process is Xvfb itself and stopping it stops the
        // server.
        xvfb = std::make_unique<test::BackgroundChild>(
            "/bin/sh", std::vector<std::string>{"-c", "exec /usr/bin/Xvfb -displayfd 3 -noreset -nolisten tcp "
                                                      "-screen 0 1280x800x24 3>\"$0\"",
                                                numberFile.string()});
        // The number counts as written only once its newline is there, so a partly written file is
        // never read.
        ASSERT_TRUE(test::waitUntil([&] {
            return std::filesystem::exists(numberFile) && test::readFile(numberFile).find('\n') != std::string::npos;
        })) << xvfb->output();
        display = ":" + test::readFile(numberFile).substr(0, test::readFile(numberFile).find('\n'));
        auto opened = X11Connection::open(display);
        ASSERT_TRUE(opened) << opened.error();
        connection = std::move(*opened);
        events = makeLinuxRecordingSystemEvents({.x11Display = display, .logger = log.logger()});
    }

    // Returns the display IDs from a fresh read of the shareable content; a failed read records a
    // test failure and gives an empty list.
    std::vector<std::uint32_t> displaysNow()
    {
        auto content = loadX11ShareableContent(*connection);
        EXPECT_TRUE(content);
        std::vector<std::uint32_t> ids;
        if (content)
            for (const X11Display& shown : content->displays)
                ids.push_back(shown.displayID);
        return ids;
    }

    void xrandr(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{"-d", display};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // Called without a custom environment; runTool flags a failed xrandr run through its own
        // expectation.
        test::runTool("/usr/bin/xrandr", all);
    }

    test::TempDir folder;
    std::unique_ptr<test::BackgroundChild> xvfb;
    std::string display;
    std::unique_ptr<X11Connection> connection;
    test::WatchLog log;
    std::unique_ptr<RecordingSystemEvents> events;
};

TEST_F(DisplayChangeWatchTest, AMonitorAddedAndRemovedIsReportedWithTheDisplaysNowPresent)
{
    const std::vector<std::uint32_t> before = displaysNow();
    ASSERT_EQ(before.size(), 1u);
    // The test looks for this name's atom among the reported IDs, to tell whether the added
    // monitor is present.
    const std::uint32_t extra = connection->atom("kestrova-extra");
    std::vector<std::vector<std::uint32_t>> reports;
    bool onGui = true;
    auto handle = events->watchDisplays([&](const std::vector<std::uint32_t>& displayIDs) {
        reports.push_back(displayIDs);
        onGui = onGui && test::onGuiThread();
    });
    // Only the latest report is checked, because several reports may arrive before the change
    // settles.
    const auto lastHas = [&](bool present) {
        return !reports.empty()
            && (std::find(reports.back().begin(), reports.back().end(), extra) != reports.back().end()) == present;
    };

    // The monitor is set over no output, named by "none".
    xrandr({"--setmonitor", "kestrova-extra", "640/169x400/106+640+0", "none"});
    ASSERT_TRUE(waitFor([&] { return lastHas(true); })) << log.text();
    // A report must list the same displays as a fresh read made right after it.
    EXPECT_EQ(reports.back(), displaysNow());
    EXPECT_EQ(reports.back().size(), 2u);

    xrandr({"--delmonitor", "kestrova-extra"});
    ASSERT_TRUE(waitFor([&] { return lastHas(false); })) << log.text();
    // After the delete, the report matches the single display seen at the start.
    EXPECT_EQ(reports.back(), before);
    EXPECT_TRUE(onGui);
}

TEST_F(DisplayChangeWatchTest, ReleasedWatchesAndALostServerReportNothingMore)
{
    int selfReleasing = 0;
    int kept = 0;
    RecordingSystemEvents::Handle releasing;
    releasing = events->watchDisplays([&](const std::vector<std::uint32_t>&) {
        ++selfReleasing;
        // The watch releases its own handle during its first report, so a second change must leave
        // its count at 1.
        releasing.reset();
    });
    auto witness = events->watchDisplays([&](const std::vector<std::uint32_t>&) { ++kept; });
    xrandr({"--setmonitor", "kestrova-one", "640/169x400/106+0+0", "none"});
    ASSERT_TRUE(waitFor([&] { return kept >= 1; })) << log.text();
    xrandr({"--setmonitor", "kestrova-two", "640/169x400/106+640+0", "none"});
    ASSERT_TRUE(waitFor([&] { return kept >= 2; })) << log.text();
    EXPECT_EQ(selfReleasing, 1);
    EXPECT_FALSE(releasing);

    // The server going away ends the watch quietly.
    connection.reset();
    // Stopping Xvfb is noticed by the watch; which of the two log lines appears depends on where
    // the loss is seen.
    xvfb.reset();
    ASSERT_TRUE(waitFor([&] { return log.contains("display changes are no longer watched")
                                     || log.contains("the X server closed the connection"); }))
        << log.text();
}

// No server answers on display :65000. A handle is still returned, and the log line is already
// there without any wait.
TEST(DisplayChangeWatchWithoutServer, NoXServerLeavesTheWatchSilent)
{
    test::TempDir folder;
    test::WatchLog log;
    auto events = makeLinuxRecordingSystemEvents({.x11Display = ":65000", .logger = log.logger()});
    auto handle = events->watchDisplays([](const std::vector<std::uint32_t>&) { FAIL() << "no server to report"; });
    EXPECT_TRUE(handle);
    EXPECT_TRUE(log.contains("display changes are not watched")) << log.text();
    // Gives any queued report a turn, which would then fail the test.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace kestrova::app
