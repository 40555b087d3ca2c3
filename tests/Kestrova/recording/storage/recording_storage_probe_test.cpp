// The storage probe with a clock the test moves and readers the test releases: shared reads,
// parallel folders, the 2-second time-out, no second reader behind a hung one, and every
// caller answered exactly once. Also the default reader on real folders.
#include "Kestrova/recording/storage/recording_storage_probe.h"

#include "tests/Kestrova/recording/storage/storage_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::waitUntil;

// The GUI thread's queue, drained by the test.
class MainQueue {
public:
    RecordingStorageProbe::PostToMain poster()
    {
        return [this](std::function<void()> fn) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        };
    }
    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }
    void drain()
    {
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
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

// Time-outs that fire when the test says the time has passed.
class FakeTimers {
public:
    struct Timer {
        std::chrono::steady_clock::duration delay;
        std::function<void()> fire;
        bool cancelled = false;
        bool fired = false;
    };

    RecordingStorageProbe::Schedule scheduler()
    {
        return [this](std::chrono::steady_clock::duration delay, std::function<void()> fire) {
            auto timer = std::make_shared<Timer>(Timer{delay, std::move(fire)});
            m_timers.push_back(timer);
            return std::function<void()>([timer] { timer->cancelled = true; });
        };
    }
    // The time-outs' delay passes: each timer not cancelled fires once.
    void elapse()
    {
        for (auto& timer : m_timers)
            if (!timer->cancelled && !timer->fired) {
                timer->fired = true;
                timer->fire();
            }
    }
    // A timer that had already started when it was cancelled.
    void fireEvenIfCancelled()
    {
        for (auto& timer : m_timers)
            timer->fire();
    }
    const std::vector<std::shared_ptr<Timer>>& timers() const { return m_timers; }

private:
    std::vector<std::shared_ptr<Timer>> m_timers;
};

// A reader that blocks until the test releases it, counting its calls and their arguments.
class GatedReader {
public:
    ~GatedReader() { release(); }

    RecordingStorageProbe::Reader reader()
    {
        return [this](const fs::path& folder, bool create) {
            std::unique_lock lock(m_mutex);
            calls.push_back({folder, create});
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
            return RecordingStorageStatus::available(static_cast<std::int64_t>(folder.string().size()), 7);
        };
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::size_t callCount() const
    {
        std::lock_guard lock(m_mutex);
        return calls.size();
    }

    std::vector<std::pair<fs::path, bool>> calls;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

struct Answers {
    std::vector<RecordingStorageStatus> received;
    RecordingStorageProbe::Completion add()
    {
        return [this](RecordingStorageStatus status) { received.push_back(status); };
    }
};

class Probe : public ::testing::Test {
protected:
    RecordingStorageProbe::Services services() { return {main.poster(), reader.reader(), timers.scheduler()}; }
    // Waits for a reader's answer to be posted, then runs it.
    void drainAfterAnswer()
    {
        ASSERT_TRUE(waitUntil([&] { return main.pending() > 0; }));
        main.drain();
    }

    MainQueue main;
    FakeTimers timers;
    Answers answers;
    GatedReader reader;
    std::unique_ptr<RecordingStorageProbe> probe;

    // A reader still blocked is released before the probe joins it. Once its answer has run,
    // nothing of the probe's outlives it: each time-out is held by the fake timers alone, not
    // by a flight that its own callback keeps alive.
    void TearDown() override
    {
        reader.release();
        probe.reset();
        main.drain();
        for (const auto& timer : timers.timers())
            EXPECT_EQ(timer.use_count(), 1) << "a flight and its time-out keep each other alive";
    }
};

const RecordingStorageStatus kAnswerForA = RecordingStorageStatus::available(2, 7);

TEST_F(Probe, CallersOfOneFolderShareOneReadWhateverTheirCreateFlag)
{
    probe = std::make_unique<RecordingStorageProbe>(services());
    probe->read("/a", true, answers.add());
    probe->read("/a", false, answers.add());
    ASSERT_TRUE(waitUntil([&] { return reader.callCount() == 1; }));
    main.drain();
    EXPECT_TRUE(answers.received.empty());
    reader.release();
    drainAfterAnswer();
    EXPECT_EQ(answers.received, (std::vector{kAnswerForA, kAnswerForA}));
    ASSERT_EQ(reader.calls.size(), 1u);
    EXPECT_EQ(reader.calls[0], (std::pair<fs::path, bool>{"/a", true}));
    EXPECT_TRUE(timers.timers().at(0)->cancelled);
}

TEST_F(Probe, TwoFoldersAreReadAtTheSameTime)
{
    probe = std::make_unique<RecordingStorageProbe>(services());
    probe->read("/a", false, answers.add());
    probe->read("/bb", false, answers.add());
    // Both readers are inside at once while neither may return.
    EXPECT_TRUE(waitUntil([&] { return reader.callCount() == 2; }));
    reader.release();
    ASSERT_TRUE(waitUntil([&] { return main.pending() == 2; }));
    main.drain();
    EXPECT_EQ(answers.received.size(), 2u);
}

// A hung volume: its callers hear unknown after the time-out, later callers at once, and no
// second reader joins the one that never returns.
TEST_F(Probe, AHungReaderCostsOneThreadAndAnswersUnknownAfterTheTimeout)
{
    probe = std::make_unique<RecordingStorageProbe>(services());
    probe->read("/a", false, answers.add());
    probe->read("/a", false, answers.add());
    ASSERT_TRUE(waitUntil([&] { return reader.callCount() == 1; }));
    ASSERT_EQ(timers.timers().size(), 1u);
    EXPECT_EQ(timers.timers()[0]->delay, std::chrono::seconds(2));
    main.drain();
    EXPECT_TRUE(answers.received.empty());

    timers.elapse();
    main.drain();
    const auto unknown = RecordingStorageStatus::unknown();
    EXPECT_EQ(answers.received, (std::vector{unknown, unknown}));

    for (int i = 0; i < 5; ++i) {
        probe->read("/a", true, answers.add());
        EXPECT_EQ(answers.received.size(), 2u + i) << "answered inside read()";
        main.drain();
    }
    EXPECT_EQ(answers.received, std::vector<RecordingStorageStatus>(7, unknown));
    EXPECT_EQ(reader.callCount(), 1u);
    EXPECT_EQ(timers.timers().size(), 1u);
}

TEST_F(Probe, AfterASlowReaderReturnsItsCallersAreNotAnsweredAgainAndANewReadStartsAfresh)
{
    probe = std::make_unique<RecordingStorageProbe>(services());
    probe->read("/a", false, answers.add());
    ASSERT_TRUE(waitUntil([&] { return reader.callCount() == 1; }));
    timers.elapse();
    main.drain();
    reader.release();
    drainAfterAnswer();
    EXPECT_EQ(answers.received, std::vector{RecordingStorageStatus::unknown()});

    probe->read("/a", false, answers.add());
    drainAfterAnswer();
    EXPECT_EQ(reader.callCount(), 2u);
    EXPECT_EQ(answers.received, (std::vector{RecordingStorageStatus::unknown(), kAnswerForA}));
}

TEST_F(Probe, AnAnswerBeforeTheTimeoutCancelsItAndNobodyIsAnsweredTwice)
{
    probe = std::make_unique<RecordingStorageProbe>(services());
    probe->read("/a", false, answers.add());
    reader.release();
    drainAfterAnswer();
    EXPECT_TRUE(timers.timers().at(0)->cancelled);
    // Even a time-out that was already on its way finds the read answered.
    timers.fireEvenIfCancelled();
    main.drain();
    EXPECT_EQ(answers.received, std::vector{kAnswerForA});
}

TEST_F(Probe, CallersAreStillAnsweredWhenTheProbeIsGoneBeforeItsReader)
{
    probe = std::make_unique<RecordingStorageProbe>(services());
    probe->read("/a", false, answers.add());
    ASSERT_TRUE(waitUntil([&] { return reader.callCount() == 1; }));
    reader.release();
    probe.reset();
    main.drain();
    EXPECT_EQ(answers.received, std::vector{kAnswerForA});
}

TEST_F(Probe, AReaderThatThrowsAnswersUnknown)
{
    probe = std::make_unique<RecordingStorageProbe>(RecordingStorageProbe::Services{
        main.poster(), [](const fs::path&, bool) -> RecordingStorageStatus { throw std::runtime_error("volume"); },
        timers.scheduler()});
    probe->read("/a", false, answers.add());
    drainAfterAnswer();
    EXPECT_EQ(answers.received, std::vector{RecordingStorageStatus::unknown()});
}

TEST(FolderCapacity, AnswersForRealFolders)
{
    TempDir dir;
    test::writeFile(dir / "a file", "");
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);

    auto present = readFolderCapacity(dir.path(), false);
    ASSERT_TRUE(present.ifAvailable());
    EXPECT_GT(present.ifAvailable()->bytes, 0);
    EXPECT_EQ(present.ifAvailable()->volumeID, static_cast<std::uint64_t>(st.st_dev));

    EXPECT_EQ(readFolderCapacity(dir / "missing", false), RecordingStorageStatus::unavailable());
    EXPECT_EQ(readFolderCapacity(dir / "a file" / "below", false), RecordingStorageStatus::unavailable());
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(readFolderCapacity(dir / "a file" / "below", true), RecordingStorageStatus::unavailable());
}

TEST(FolderCapacity, CreatesAMissingFolderWithOrdinaryPermissionsWhenAsked)
{
    TempDir dir;
    test_support::ScopedUmask mask(022);
    const fs::path folder = dir / "Videos" / "Kestrova Recordings";
    auto created = readFolderCapacity(folder, true);
    EXPECT_TRUE(created.ifAvailable());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(test_support::permissionsOf(folder), 0755u);
    EXPECT_EQ(test_support::permissionsOf(folder.parent_path()), 0755u);
}

} // namespace
} // namespace kestrova::app
