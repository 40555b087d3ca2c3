// Shared by the output tests: a preferences store in a temp folder, a GUI-thread executor a
// test can wait on, a scripted folder panel, and a reset of the process-wide refresh state.
#pragma once

#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/queue/output_destination.h"

#include "presets_model/preferences.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

inline std::shared_ptr<presets::Preferences> makePreferences(const TempDir& dir)
{
    // Never saved on its own during a test; the tests read the store, not the file.
    return std::make_shared<presets::Preferences>(dir / "config/kestrova/preferences.json",
                                                  presets::Preferences::Options{std::chrono::hours(1)});
}

// Work posted from any thread runs on the test's thread inside runUntil, in posting order.
class WaitingExecutor final : public app::MainExecutor {
public:
    void post(std::function<void()> fn) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        m_posted.notify_all();
    }

    // Runs posted work until `done` holds; false when it still does not after `limit`
    // (a safety net for a broken test, never a timing assumption).
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::deque<std::function<void()>> ready;
            {
                std::unique_lock lock(m_mutex);
                if (m_queue.empty() && !done()) {
                    if (!m_posted.wait_until(lock, deadline, [&] { return !m_queue.empty(); }))
                        return done();
                }
                ready.swap(m_queue);
            }
            for (auto& fn : ready)
                fn();
            if (done())
                return true;
        }
    }

    // Runs what is queued now (and what that posts), without waiting.
    void drain()
    {
        for (;;) {
            std::deque<std::function<void()>> ready;
            {
                std::lock_guard lock(m_mutex);
                ready.swap(m_queue);
            }
            if (ready.empty())
                return;
            for (auto& fn : ready)
                fn();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};

// Records each request; the test answers it when it wants to.
class FakeFolderChooser final : public app::FolderChooser {
public:
    struct Request {
        std::string message;
        std::optional<std::filesystem::path> startFolder;
        Done done;
    };

    void chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& startFolder,
                      Done done) override
    {
        requests.push_back({message, startFolder, std::move(done)});
    }

    void answer(std::optional<std::filesystem::path> folder)
    {
        Request request = std::move(requests.front());
        requests.erase(requests.begin());
        request.done(std::move(folder));
    }

    std::vector<Request> requests;
};

// Leaves the process-wide refresh state as the application has it: no resolver.
struct RefreshStateReset {
    ~RefreshStateReset()
    {
        auto& state = app::OutputDestinationRefreshState::shared();
        std::lock_guard lock(state.lock);
        state.resolver = nullptr;
    }
};

inline std::string bookmarkText(const app::BookmarkData& data) { return std::string(data.begin(), data.end()); }

} // namespace kestrova::test
