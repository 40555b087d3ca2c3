#include "Kestrova/recording/storage/recording_storage_probe.h"

#include "kestrova_base/threads/timer_service.h"

namespace kestrova::app {

namespace {

RecordingStorageProbe::Schedule sharedTimer()
{
    return [](std::chrono::steady_clock::duration delay, std::function<void()> fire) -> std::function<void()> {
        const auto id = base::TimerService::shared().schedule(delay, std::move(fire));
        return [id] { (void)base::TimerService::shared().cancel(id); };
    };
}

// Each side takes the list and leaves it empty, so nobody is answered twice.
void resumeAll(std::vector<RecordingStorageProbe::Completion> waiters, const RecordingStorageStatus& status)
{
    for (auto& waiter : waiters)
        waiter(status);
}

} // namespace

RecordingStorageProbe::RecordingStorageProbe(Services services) : m_services(std::move(services))
{
    if (!m_services.schedule)
        m_services.schedule = sharedTimer();
    if (!m_services.reader)
        m_services.reader = readFolderCapacity;
}

RecordingStorageProbe::~RecordingStorageProbe() = default;

void RecordingStorageProbe::read(const std::filesystem::path& folder, bool createDirectory, Completion done)
{
    auto found = m_flights->find(folder);
    if (found != m_flights->end()) {
        if (found->second->expired) {
            m_services.postToMain([done = std::move(done)] { done(RecordingStorageStatus::unknown()); });
            return;
        }
        found->second->waiters.push_back(std::move(done));
        return;
    }

    auto flight = std::make_shared<Flight>();
    flight->waiters.push_back(std::move(done));
    m_flights->emplace(folder, flight);

    const PostToMain post = m_services.postToMain;
    // The flight keeps the timer's cancel call, so the timer holds it only weakly: a scheduler
    // that keeps its callback would otherwise keep the flight forever. A flight already gone
    // has no caller left to answer.
    flight->cancelTimeout = m_services.schedule(kTimeout, [post, weak = std::weak_ptr<Flight>(flight)] {
        post([weak] {
            if (auto live = weak.lock())
                expire(live);
        });
    });
    m_readers.start([post, reader = m_services.reader, folder, createDirectory, flight,
                     flights = std::weak_ptr<Flights>(m_flights)] {
        RecordingStorageStatus status = RecordingStorageStatus::unknown();
        try {
            status = reader(folder, createDirectory);
        } catch (...) {
            // A reader that throws has no answer; its callers hear unknown.
        }
        post([flights, folder, flight, status] { answer(flights, folder, flight, status); });
    });
}

void RecordingStorageProbe::expire(const std::shared_ptr<Flight>& flight)
{
    if (flight->answered)
        return;
    // The flight stays listed until its reader returns, so later reads answer at once.
    flight->expired = true;
    resumeAll(std::exchange(flight->waiters, {}), RecordingStorageStatus::unknown());
}

void RecordingStorageProbe::answer(const std::weak_ptr<Flights>& flights, const std::filesystem::path& folder,
                                   const std::shared_ptr<Flight>& flight, const RecordingStorageStatus& status)
{
    flight->answered = true;
    if (flight->cancelTimeout)
        flight->cancelTimeout();
    if (auto live = flights.lock()) {
        auto found = live->find(folder);
        if (found != live->end() && found->second == flight)
            live->erase(found);
    }
    resumeAll(std::exchange(flight->waiters, {}), status);
}

} // namespace kestrova::app
