#include "Kestrova/shell/termination_signals.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>

namespace kestrova::app {
namespace {

TEST(TerminationSignals, SigtermBecomesAnEventOfTheGuiThread)
{
    TerminationSignals watcher;
    ASSERT_TRUE(watcher.isInstalled());
    QSignalSpy requests(&watcher, &TerminationSignals::terminationRequested);
    ASSERT_EQ(std::raise(SIGTERM), 0); // would end the test binary without the handler
    EXPECT_EQ(requests.count(), 0);    // nothing runs inside the signal handler
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests[0][0].toInt(), SIGTERM);
}

} // namespace
} // namespace kestrova::app
