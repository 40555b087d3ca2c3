// Asks volumes how much room a folder has without ever blocking the GUI thread and without
// piling up blocked reads: at most one reader per folder runs at a time, every caller asking
// about that folder meanwhile shares its answer, and after 2 seconds without one the callers
// hear `unknown`; until that slow reader returns, further reads of the folder answer
// `unknown` at once. GUI thread only; completions run there too, never inside read().
#pragma once

#include "Kestrova/recording/storage/folder_capacity.h"
#include "Kestrova/recording/storage/recording_storage_status.h"

#include "kestrova_base/threads/owned_thread.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kestrova::app {

class RecordingStorageProbe {
public:
    using Reader = std::function<RecordingStorageStatus(const std::filesystem::path& folder, bool createDirectory)>;
    using Completion = std::function<void(RecordingStorageStatus)>;
    // Any thread; runs the call later on the GUI thread, in posting order.
    using PostToMain = std::function<void(std::function<void()>)>;
    // Calls `fire` on another thread once `delay` has passed; the returned function cancels
    // it when it has not started yet.
    using Schedule =
        std::function<std::function<void()>(std::chrono::steady_clock::duration delay, std::function<void()> fire)>;

    struct Services {
        PostToMain postToMain;
        Reader reader = readFolderCapacity;
        Schedule schedule; // empty: the process's timer thread
    };

    static constexpr std::chrono::seconds kTimeout{2};

    explicit RecordingStorageProbe(Services services);
    // Waits for readers still running; their callers are still answered through postToMain.
    ~RecordingStorageProbe();
    RecordingStorageProbe(const RecordingStorageProbe&) = delete;
    RecordingStorageProbe& operator=(const RecordingStorageProbe&) = delete;

    // Calls `done` exactly once, later: with the reader's status, or `unknown` after the
    // time-out. A caller joining a read in flight shares it, whatever its create flag.
    void read(const std::filesystem::path& folder, bool createDirectory, Completion done);

private:
    struct Flight {
        std::vector<Completion> waiters;
        bool expired = false;
        bool answered = false;
        std::function<void()> cancelTimeout;
    };
    using Flights = std::map<std::filesystem::path, std::shared_ptr<Flight>>;

    static void expire(const std::shared_ptr<Flight>& flight);
    static void answer(const std::weak_ptr<Flights>& flights, const std::filesystem::path& folder,
                       const std::shared_ptr<Flight>& flight, const RecordingStorageStatus& status);

    Services m_services;
    std::shared_ptr<Flights> m_flights = std::make_shared<Flights>();
    base::OwnedThreads m_readers; // last: joined before the rest goes
};

} // namespace kestrova::app
