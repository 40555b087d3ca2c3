// A long-running fixture program (a local server, a private bus, a mock service) run by the
// engine's ProcessRunner on a thread of its own; destroying it stops and reaps the program.
// Header-only: the support library does not link the engine.
#pragma once

#include "kestrova_base/processes/process_runner.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova::test {

class BackgroundChild {
public:
    BackgroundChild(std::filesystem::path executable, std::vector<std::string> arguments,
                    base::ProcessRunner::Environment environment = {})
    {
        base::ProcessRunner::RunRequest request;
        request.executable = std::move(executable);
        request.arguments = std::move(arguments);
        if (!environment.empty())
            request.environment = std::move(environment);
        request.mergeStderr = true;
        request.onStdout = [this](std::string_view bytes) {
            std::lock_guard lock(m_mutex);
            m_output.append(bytes);
            m_changed.notify_all();
        };
        m_thread = std::thread([this, request = std::move(request)]() mutable {
            auto status = m_runner.run(std::move(request));
            std::lock_guard lock(m_mutex);
            if (!status)
                m_output += "\n(launch failed)\n";
            m_ended = true;
            m_changed.notify_all();
        });
    }

    ~BackgroundChild()
    {
        m_runner.cancel(0.5);
        m_thread.join();
    }

    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;

    // The rest of the first complete output line that starts with `prefix`; absent when the
    // program ended or the time ran out first.
    std::optional<std::string> waitForLine(std::string_view prefix,
                                           std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        m_changed.wait_for(lock, timeout, [&] {
            found = findLine(prefix);
            return found.has_value() || m_ended;
        });
        return found;
    }

    std::string output() const
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }

private:
    std::optional<std::string> findLine(std::string_view prefix) const
    {
        std::size_t start = 0;
        for (;;) {
            std::size_t end = m_output.find('\n', start);
            if (end == std::string::npos)
                return std::nullopt;
            std::string_view line(m_output.data() + start, end - start);
            if (line.starts_with(prefix))
                return std::string(line.substr(prefix.size()));
            start = end + 1;
        }
    }

    base::ProcessRunner m_runner;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_ended = false;
    std::thread m_thread;
};

} // namespace kestrova::test
