// Fakes for driving a recording session from a test: the test thread is the GUI thread (work
// posted to it runs when the test pumps), a clock the test moves by hand, captures and storage
// answers the test scripts, and desktop events the test raises. Take folders are real.
#pragma once

#include "Kestrova/recording/recording_session.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace kestrova::app::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The GUI thread's queue, pumped by the test thread.
class FakeMainLoop {
public:
    // Callable from any thread; the work runs only later, on whichever thread pumps with runUntil
    // or runPending.
    void post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        // The count only grows and is never lowered when work runs, so a test can compare two
        // readings to see whether anything was posted in between.
        ++m_posted;
        // Wakes a runUntil blocked in wait_for, so new work runs at once instead of after the
        // current 5ms wait.
        m_wake.notify_all();
    }

    // How many calls have been posted so far, run or not.
    std::size_t posted()
    {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }

    // Runs posted work until `done` holds; false when the limit passes first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
    {
        // Fixed once, so the limit bounds the whole call rather than each wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Checked before each piece of work: if `done` already holds on entry, nothing queued is
        // run and the result is true.
        while (!done()) {
            std::function<void()> next;
            {
                std::unique_lock lock(m_mutex);
                // Short waits, so a condition that other threads change is seen soon.
                if (!m_wake.wait_for(lock, 5ms, [&] { return !m_queue.empty(); })) {
                    if (std::chrono::steady_clock::now() >= deadline)
                        return done();
                    continue;
                }
                // Taken off the queue under the lock but run after the lock is released. A
                // callback that posts again would otherwise lock the same std::mutex twice on one
                // thread.
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            next();
        }
        return true;
    }

    // Runs what is queued now, and what that queues.
    void runPending()
    {
        // Never waits: it returns as soon as the queue is empty. A callback that always posts
        // another one keeps it looping forever.
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return;
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            next();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_posted = 0;
};

// Timers fire only when the test advances the clock.
class FakeClock {
public:
    RecordingStorageProbe::Schedule schedule()
    {
        // Each scheduled timer becomes due at the current fake time plus the delay in seconds. For
        // example, 1500ms scheduled at time 2.0 is due at 3.5. The returned function cancels it.
        return [this](std::chrono::steady_clock::duration delay, std::function<void()> fire) {
            auto timer = std::make_shared<Timer>(
                Timer{m_now + std::chrono::duration<double>(delay).count(), std::move(fire), false});
            std::lock_guard lock(m_mutex);
            m_timers.push_back(timer);
            // Holds the timer itself, so cancelling after it has fired or been pruned only sets a
            // flag on an object no longer listed. It also captures the clock, so it must not
            // outlive it.
            return std::function<void()>([this, timer] {
                std::lock_guard lock(m_mutex);
                timer->cancelled = true;
            });
        };
    }

    // Fires every timer due by now + seconds, earliest first.
    void advance(double seconds)
    {
        // The target is fixed up front. A timer scheduled by a firing callback fires in the same
        // advance if its due time is still within reach. From 0, advance(1) with a timer firing at
        // 0.5 that schedules 0.3 more fires that one too, at 0.8.
        const double target = m_now + seconds;
        for (;;) {
            std::shared_ptr<Timer> next;
            {
                std::lock_guard lock(m_mutex);
                // Cancelled timers are dropped on every pass, so a callback that cancels another
                // pending timer stops it from firing later in this advance.
                std::erase_if(m_timers, [](const auto& timer) { return timer->cancelled; });
                for (const auto& timer : m_timers) {
                    // The 1e-9 slack lets a timer due at exactly 1.0 fire after ten tick steps of
                    // 0.1, whose floating sum lands just short of 1.0. The strict < keeps the
                    // earlier-registered of two timers with equal due times.
                    if (timer->due <= target + 1e-9 && (!next || timer->due < next->due))
                        next = timer;
                }
                if (!next)
                    break;
                // Removed before it fires, so each timer fires at most once. fire() runs outside
                // the lock, so it may schedule or cancel.
                std::erase(m_timers, next);
                // Callbacks see the time their timer was due, not the target. The max keeps the
                // clock from moving back for a timer due before now.
                m_now = std::max(m_now, next->due);
            }
            next->fire();
        }
        // The clock ends at the target even when nothing was due.
        m_now = target;
    }

    std::size_t pendingTimers()
    {
        std::lock_guard lock(m_mutex);
        // Counts timers not cancelled; ones that have fired are no longer listed.
        return std::ranges::count_if(m_timers, [](const auto& timer) { return !timer->cancelled; });
    }

private:
    struct Timer {
        // In fake-clock seconds, the same unit as m_now.
        double due;
        std::function<void()> fire;
        bool cancelled;
    };
    std::mutex m_mutex;
    double m_now = 0;
    std::vector<std::shared_ptr<Timer>> m_timers;
};

// Blocks a fake's call until the test opens it.
class Gate {
public:
    // Records that a caller arrived, for entered(), then blocks until open(). Several threads can
    // be held at once.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // A gate never closes again: once opened, every later wait passes straight through.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_entered = false;
};

// A segment's capture that writes a small file when it starts and reports what the test set.
class FakeCapture final : public RecordingCaptureControlling {
public:
    explicit FakeCapture(RecordingCaptureRequest request) : request(std::move(request)) {}

    std::shared_ptr<RecordingAudioMeter> meter() const override { return m_meter; }
    // Reports 1280x720 whenever the request carries no output size.
    RecordingSize outputSize() const override { return request.outputSize.value_or(RecordingSize{1280, 720}); }
    double elapsed() const override { return seconds.load(); }
    bool isFinished() const override { return finished.load(); }
    void setOnInterruption(std::function<void(const std::string&)> callback) override
    {
        std::lock_guard lock(m_mutex);
        m_onInterruption = std::move(callback);
    }
    // The segment file is written after the gate and before the result is returned. A scripted
    // start failure therefore still leaves a file at request.url.
    std::expected<void, RecordingFailure> start() override
    {
        if (startGate)
            startGate->wait();
        test::writeFile(request.url, "segment");
        return startResult;
    }
    std::expected<void, RecordingFailure> stop() override
    {
        // Counted before the gate, so a test sees a stop in progress while stopGate holds it.
        ++stopCalls;
        if (stopGate)
            stopGate->wait();
        // Queued answers from answerStops come first, then stopResult for every later stop. Only a
        // successful answer marks the capture finished.
        std::expected<void, RecordingFailure> result = stopResult;
        {
            std::lock_guard lock(m_mutex);
            if (!m_laterStopResults.empty()) {
                result = m_laterStopResults.front();
                m_laterStopResults.pop_front();
            }
        }
        if (result)
            finished = true;
        return result;
    }
    bool couldNotKeepUp() const override { return fellBehind.load(); }
    bool hasFailed() const override { return failed.load(); }
    // Answers the next stops in this order before stopResult; set before the first stop.
    void answerStops(std::deque<std::expected<void, RecordingFailure>> results)
    {
        std::lock_guard lock(m_mutex);
        m_laterStopResults = std::move(results);
    }
    // Runs the callback on the caller's thread. It is copied under the lock and called outside it,
    // so the callback may call setOnInterruption itself.
    void interrupt(const std::string& message)
    {
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard lock(m_mutex);
            callback = m_onInterruption;
        }
        if (callback)
            callback(message);
    }

    const RecordingCaptureRequest request;
    // What elapsed() reports until a test changes it.
    std::atomic<double> seconds{2.0};
    std::atomic<bool> finished{false};
    std::atomic<int> stopCalls{0};
    std::atomic<bool> fellBehind{false};
    std::atomic<bool> failed{false};
    std::shared_ptr<Gate> startGate;
    std::shared_ptr<Gate> stopGate; // holds every stop until opened
    std::expected<void, RecordingFailure> startResult;
    std::expected<void, RecordingFailure> stopResult;

private:
    std::mutex m_mutex;
    std::function<void(const std::string&)> m_onInterruption;
    std::deque<std::expected<void, RecordingFailure>> m_laterStopResults;
    std::shared_ptr<RecordingAudioMeter> m_meter = std::make_shared<RecordingAudioMeter>();
};

// Desktop events the test raises; a released handle hears nothing more.
class FakeSystemEvents final : public RecordingSystemEvents {
public:
    // The list keeps only a weak reference. Once what the returned handle holds is released, raise
    // skips that callback.
    Handle watchSleep(std::function<void()> willSleep) override { return add(m_sleep, std::move(willSleep)); }
    Handle watchProcessExit(pid_t pid, std::function<void(pid_t)> exited) override
    {
        // Every pid asked about, in order, including repeats and ones whose handle is already
        // released.
        watchedPIDs.push_back(pid);
        return add(m_exits, std::move(exited));
    }
    Handle watchMicrophoneRemoval(std::function<void(const std::string&)> removed) override
    {
        return add(m_microphones, std::move(removed));
    }
    Handle watchDisplays(std::function<void(const std::vector<std::uint32_t>&)> changed) override
    {
        return add(m_displays, std::move(changed));
    }

    void sleep() { raise(m_sleep); }
    void processExited(pid_t pid) { raise(m_exits, pid); }
    void microphoneRemoved(const std::string& id) { raise(m_microphones, id); }
    void displaysChanged(const std::vector<std::uint32_t>& ids) { raise(m_displays, ids); }
    std::size_t sleepWatchers() { return live(m_sleep); }

    std::vector<pid_t> watchedPIDs;

private:
    template <typename F>
    using Watchers = std::vector<std::weak_ptr<F>>;

    template <typename F>
    Handle add(Watchers<F>& list, F callback)
    {
        // The only owning reference leaves through the returned handle; the list's entry is weak.
        auto entry = std::make_shared<F>(std::move(callback));
        list.push_back(entry);
        return entry;
    }
    template <typename F, typename... Args>
    void raise(Watchers<F>& list, const Args&... args)
    {
        // Iterates a copy, so a callback that adds a watcher cannot invalidate the loop. Expired
        // entries are skipped but never erased, so the lists only grow.
        for (const auto& weak : Watchers<F>(list)) {
            if (auto callback = weak.lock())
                (*callback)(args...);
        }
    }
    template <typename F>
    std::size_t live(const Watchers<F>& list)
    {
        return std::ranges::count_if(list, [](const auto& weak) { return !weak.expired(); });
    }

    Watchers<std::function<void()>> m_sleep;
    Watchers<std::function<void(pid_t)>> m_exits;
    Watchers<std::function<void(const std::string&)>> m_microphones;
    Watchers<std::function<void(const std::vector<std::uint32_t>&)>> m_displays;
};

// 2^34 bytes (17179869184), reported as free space by the default storageAnswer.
inline constexpr std::int64_t kPlentyOfBytes = std::int64_t{1} << 34;
inline constexpr std::uint64_t kVolume = 7;

// A session over a temporary recovery root and destination with every effect faked.
class SessionTest : public ::testing::Test {
protected:
    // One record per storageCheck call: the folder asked about and whether the session asked for
    // it to be created.
    struct StorageCall {
        fs::path folder;
        bool createDirectory = false;
    };

    void SetUp() override
    {
        root = dir / "root";
        destination = dir / "Recordings";
        fs::create_directories(destination);
        // The recovery root is made through the same helper the session uses. A failure here ends
        // SetUp before any session exists.
        ASSERT_TRUE(recording_folders::ensurePrivateRoot(root));
    }

    RecordingSessionEffects effects()
    {
        RecordingSessionEffects e;
        e.savePreferences = [](const RecordingPreferences&) {};
        e.screenAccess = [] { return RecordingScreenAccess::granted; };
        // The request is recorded even when factoryFailure is set. captures holds only the fakes
        // actually made, and prepareCapture runs on each before the session sees it. The gate is
        // passed before the lock is taken, so a held factory does not block lastCapture().
        e.captureFactory = [this](const RecordingCaptureRequest& request)
            -> std::expected<std::shared_ptr<RecordingCaptureControlling>, RecordingFailure> {
            if (factoryGate)
                factoryGate->wait();
            std::lock_guard lock(mutex);
            requests.push_back(request);
            if (factoryFailure)
                return std::unexpected(*factoryFailure);
            auto capture = std::make_shared<FakeCapture>(request);
            if (prepareCapture)
                prepareCapture(*capture);
            captures.push_back(capture);
            return capture;
        };
        // Kept as a copy with its ownership cleared so the fixture does not keep the lease alive.
        // finalizedUnderLease records whether the session handed one over. After that,
        // finalizeFailure wins. Otherwise joinForReal joins the segments into root with the helper
        // tools. Otherwise a placeholder file is written at the destination.
        e.finalizeTake = [this](const RecordingFiles& take) -> std::expected<JoinResult, RecordingFailure> {
            if (finalizeGate)
                finalizeGate->wait();
            std::lock_guard lock(mutex);
            // Kept without its lease, which must go with the take.
            finalized.push_back(take);
            finalized.back().ownership = nullptr;
            finalizedUnderLease.push_back(take.ownership != nullptr);
            if (finalizeFailure)
                return std::unexpected(*finalizeFailure);
            if (joinForReal)
                return take.joinSegments(root, test::helperTools(), {});
            test::writeFile(take.destination, "published");
            return JoinResult{take.destination, cleanupDirectory};
        };
        // Moves the item under dir/Trash with its own name, so trashing twice under one name
        // overwrites or fails as rename does.
        e.trashTake = [this](const fs::path& item) -> std::expected<void, RecordingFailure> {
            std::lock_guard lock(mutex);
            trashed.push_back(item);
            fs::create_directories(dir / "Trash");
            fs::rename(item, dir / "Trash" / item.filename());
            return {};
        };
        // Scripted answers are used in order. Once sourceAnswers is empty every check answers
        // true. sourceChecks counts every call either way.
        e.sourceAvailability = [this](const RecordingTarget&, const std::set<std::uint32_t>&)
            -> std::expected<bool, RecordingFailure> {
            std::lock_guard lock(mutex);
            ++sourceChecks;
            if (sourceAnswers.empty())
                return true;
            auto answer = sourceAnswers.front();
            sourceAnswers.pop_front();
            return answer;
        };
        // Held until the test calls them; recording() answers every held request with true.
        e.microphoneAccess = [this](std::function<void(bool)> answer) { microphoneAnswers.push_back(std::move(answer)); };
        e.microphoneAvailable = [this](const std::string& id) { return connectedMicrophones.contains(id); };
        // When storageAnswer gives nothing, the completion waits in heldStorage for the test to
        // call. Otherwise it is posted to the loop, never called inline, so it runs only when the
        // test pumps.
        e.storageCheck = [this](const fs::path& folder, bool create, RecordingSessionEffects::StorageCompletion done) {
            storageCalls.push_back({folder, create});
            std::optional<RecordingStorageStatus> status = storageAnswer(folder);
            if (!status) {
                heldStorage.push_back(std::move(done));
                return;
            }
            loop.post([done = std::move(done), status = *status] { done(status); });
        };
        e.storageInterval = 1;
        e.systemEvents = events;
        // Every write is appended under its key, including nullopt, so a test sees the whole
        // history rather than the last value.
        e.storeFolderList = [this](std::string_view key, std::optional<std::vector<std::string>> paths) {
            stored[std::string(key)].push_back(paths);
        };
        e.recordingRoot = root;
        e.defaultRecordingsFolder = destination;
        e.postToMain = [this](std::function<void()> fn) { loop.post(std::move(fn)); };
        e.schedule = clock.schedule();
        return e;
    }

    // Without a countdown unless `initial` says otherwise.
    RecordingSession& make(std::optional<RecordingSessionState> initial = std::nullopt)
    {
        // Defaults to countdown 0. The old session is destroyed before the sinks are reset and a
        // new one is built over the same fakes.
        if (!initial) {
            initial.emplace();
            initial->preferences = countdownOf(0);
        }
        session.reset();
        router.setSinks({log});
        session = std::make_unique<RecordingSession>(effects(), std::move(*initial),
                                                     base::Logger("com.kestrova.app", "recording", &router));
        return *session;
    }

    // A take without countdown whose first segment runs.
    RecordingSession& recording(RecordingTarget target = display(), RecordingPreferences preferences = countdownOf(0))
    {
        // Pending microphone requests are answered true on every pass until the phase is
        // recording. A failure reports the phase and error. Since it is EXPECT, the session is
        // still returned.
        RecordingSessionState initial;
        initial.preferences = preferences;
        RecordingSession& s = make(initial);
        s.selectTarget(target);
        s.start();
        EXPECT_TRUE(loop.runUntil([&] {
            for (auto& answer : std::exchange(microphoneAnswers, {}))
                answer(true);
            return s.state().phase == RecordingPhase::recording;
        }))
            << rawValue(s.state().phase) << " " << s.state().errorMessage.value_or("");
        return s;
    }

    bool runUntilPhase(RecordingPhase phase)
    {
        // Needs a session made by make or recording.
        return loop.runUntil([&] { return session->state().phase == phase; });
    }

    // Moves the clock in steps, running what each step posts.
    void tick(double seconds, double step = 0.1)
    {
        // Rounded to whole steps. tick(1) makes ten steps of 0.1; tick(0.25) makes lround(2.5) =
        // 3, moving the clock 0.3. Each step runs what it posted before the next.
        const long steps = std::lround(seconds / step);
        for (long done = 0; done < steps; ++done) {
            clock.advance(step);
            loop.runPending();
        }
    }

    static RecordingPreferences countdownOf(std::int64_t seconds)
    {
        RecordingPreferences preferences;
        preferences.countdown = seconds;
        return preferences;
    }

    static RecordingTarget display() { return {RecordingMode::display, 1, std::nullopt, std::nullopt, std::nullopt, "Display"}; }
    static RecordingTarget window() { return {RecordingMode::window, 1, 77, 4321, std::nullopt, "Window"}; }
    static RecordingTarget app() { return {RecordingMode::app, 1, std::nullopt, 4321, std::nullopt, "App"}; }

    // Every entry in the root, in directory iteration order, which is unspecified.
    std::vector<fs::path> takeFolders() const
    {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(root))
            folders.push_back(entry.path());
        return folders;
    }

    std::shared_ptr<FakeCapture> lastCapture()
    {
        std::lock_guard lock(mutex);
        // Null until the factory has made a capture.
        return captures.empty() ? nullptr : captures.back();
    }

    test::TempDir dir;
    fs::path root;
    fs::path destination;
    FakeMainLoop loop;
    FakeClock clock;
    std::shared_ptr<FakeSystemEvents> events = std::make_shared<FakeSystemEvents>();

    // Taken by the effect lambdas that may run off the test thread before they record into the
    // fields below.
    std::mutex mutex; // guards what the session's threads record
    std::vector<RecordingCaptureRequest> requests;
    std::vector<std::shared_ptr<FakeCapture>> captures;
    std::function<void(FakeCapture&)> prepareCapture;
    std::optional<RecordingFailure> factoryFailure;
    std::shared_ptr<Gate> factoryGate;
    std::vector<RecordingFiles> finalized;
    std::vector<bool> finalizedUnderLease;
    std::optional<RecordingFailure> finalizeFailure;
    std::shared_ptr<Gate> finalizeGate;
    std::optional<fs::path> cleanupDirectory;
    bool joinForReal = false; // the take's own join with the build's ffmpeg
    std::vector<fs::path> trashed;
    std::deque<std::expected<bool, RecordingFailure>> sourceAnswers;
    int sourceChecks = 0;

    std::vector<std::function<void(bool)>> microphoneAnswers;
    std::set<std::string> connectedMicrophones;
    // By default every folder reports kPlentyOfBytes free on volume kVolume, answered through the
    // loop.
    std::function<std::optional<RecordingStorageStatus>(const fs::path&)> storageAnswer = [](const fs::path&) {
        return std::optional(RecordingStorageStatus::available(kPlentyOfBytes, kVolume));
    };
    std::vector<StorageCall> storageCalls;
    std::vector<RecordingSessionEffects::StorageCompletion> heldStorage;
    std::map<std::string, std::vector<std::optional<std::vector<std::string>>>> stored;

    // What the session logs.
    std::shared_ptr<base::MemoryLogSink> log = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;

    // Declared last, so it is destroyed before the loop, clock, events and mutex its effects
    // capture.
    std::unique_ptr<RecordingSession> session;
};

} // namespace kestrova::app::test_support
