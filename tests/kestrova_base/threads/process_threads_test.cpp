#include "kestrova_base/threads/process_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestrova::base {
namespace {

std::atomic<bool> exiting = false;

// Exit asks the stoppable threads to stop and waits for all of them: work still running when
// main ends is finished, not cut off. In a process of its own, as exit ends it.
TEST(ProcessThreads, ExitStopsAndJoinsEveryOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& threads = processThreads();
            // Registered after the owner was made, so it runs before the owner's end.
            std::atexit([] { exiting = true; });
            std::atomic<bool> stopped = false;
            threads.start([&](std::stop_token stop) {
                while (!stop.stop_requested())
                    std::this_thread::yield();
                stopped = true;
            });
            threads.start([&] {
                while (!exiting.load() || !stopped.load())
                    std::this_thread::yield();
                std::fputs("stopped on request, then the late work finished\n", stderr);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "stopped on request, then the late work finished");
}

} // namespace
} // namespace kestrova::base
