/*
 * Polls a condition every 5 ms until it holds or a steady-clock deadline passes; waitForFile polls
 * for a path's existence the same way.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace kestrova::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is checked before the deadline, so a zero timeout still checks once.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the poll's pace, not a wait for anything
    }
}

bool waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return std::filesystem::exists(file); }, timeout);
}

} // namespace kestrova::test
