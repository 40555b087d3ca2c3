// What the watch tests share: a logger whose lines the test can read, the events object made
// over it, a wait that keeps the GUI thread's event loop turning, and a tool run to its end.
#pragma once

#include "Kestrova/recording/monitors/linux_recording_system_events.h"
#include "kestrova_base/processes/process_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class WatchLog {
public:
    WatchLog() { m_router.addSink(m_sink); }

    base::Logger logger() { return base::Logger(std::string(base::kLogSubsystem), "recording", &m_router); }

    bool contains(const std::string& part) const { return count(part) > 0; }

    std::size_t count(const std::string& part) const
    {
        const auto messages = m_sink->messages();
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
            return message.find(part) != std::string::npos;
        }));
    }

    std::string text() const
    {
        std::string all;
        for (const auto& message : m_sink->messages())
            all += message + "\n";
        return all;
    }

private:
    base::LogRouter m_router;
    std::shared_ptr<base::MemoryLogSink> m_sink = std::make_shared<base::MemoryLogSink>();
};

// Turns the event loop until `condition` holds; false after 30 seconds.
inline bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30000);
}

inline bool onGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs a tool to its end; its standard output, or nothing when it failed.
inline std::optional<std::string> runTool(const std::string& executable, const std::vector<std::string>& arguments,
                                          base::ProcessRunner::Environment environment = {})
{
    base::ProcessRunner runner;
    base::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = 30;
    options.captureOutput = true;
    if (!environment.empty())
        options.environment = std::move(environment);
    auto result = runner.runCapturing(executable, arguments, std::move(options));
    EXPECT_TRUE(result && result->exitCode == 0)
        << executable << ": " << (result ? result->stderrTail : result.error().message());
    if (!result || result->exitCode != 0)
        return std::nullopt;
    return result->stdoutData.value_or("");
}

} // namespace kestrova::test
