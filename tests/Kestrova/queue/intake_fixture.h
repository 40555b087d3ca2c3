// A queue model wired to fakes for intake tests: a hand-drained GUI-thread executor that tells
// when a scan posted its delivery, recorded log lines and observer events, built-in presets
// under the default encoder policy, and generated trees of empty video files.
#pragma once

#include "kestrova_base/log/logger.h"

#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_model.h"
#include "tests/Kestrova/queue/fake_seams.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::app::fakes {

// Holds each posted closure in m_manual until a test calls drain, and releases one semaphore count
// per post, so a test thread can block in waitForPost until a background scan has handed its
// delivery to the GUI-thread executor.
class PostedExecutor final : public MainExecutor {
public:
    void post(std::function<void()> fn) override
    {
        m_manual.post(std::move(fn));
        m_posted.release();
    }
    // Takes one post count, waiting at most 60 seconds, and returns false on timeout so a scan
    // that never posts fails an assertion instead of hanging the test.
    bool waitForPost() { return m_posted.try_acquire_for(std::chrono::seconds(60)); }
    std::size_t drain() { return m_manual.drain(); }

private:
    ManualExecutor m_manual;
    // Counts posts not yet waited for; it starts at zero, so the first waitForPost blocks until
    // the first post arrives.
    std::counting_semaphore<4096> m_posted{0};
};

// Shared with the observer lambda through a shared_ptr, so events can be recorded from whichever
// thread calls the observer; the mutex guards list, and afterEvents is released only for
// afterMainActor events.
struct ObservedEvents {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, FolderResultDeliveryEvent>> list;
    std::counting_semaphore<4096> afterEvents{0};

    // Copies the list under the lock, so a test can compare it without racing an observer call.
    std::vector<std::pair<std::int64_t, FolderResultDeliveryEvent>> snapshot()
    {
        std::lock_guard lock(mutex);
        return list;
    }
};

class IntakeFixture : public ::testing::Test {
protected:
    IntakeFixture()
    {
        // Every log line the model emits through this router lands in the memory sink that
        // logLines reads back.
        router.setSinks({logs});
        QueueCollaborators c = QueueCollaborators::standard();
        c.mainExecutor = executor;
        c.logRouter = &router;
        c.conversionJobFactory = conversions;
        c.transcriptionJobFactory = transcriptions;
        c.framesJobFactory = frames;
        // Both lookups scan the same built-in presets by id but split them by the default policy:
        // presetLookup returns only presets it allows, and blockedHEVCPreset only those it
        // refuses, so any id resolves through at most one of them.
        c.presetLookup = [](const std::string& id) -> std::optional<engine::Preset> {
            for (const auto& preset : engine::Preset::builtIns()) {
                if (preset.id() == id && engine::EncoderCapabilityPolicy{}.allows(preset))
                    return preset;
            }
            return std::nullopt;
        };
        c.blockedHEVCPreset = [](const std::string& id) -> std::optional<engine::Preset> {
            for (const auto& preset : engine::Preset::builtIns()) {
                if (preset.id() == id && !engine::EncoderCapabilityPolicy{}.allows(preset))
                    return preset;
            }
            return std::nullopt;
        };
        // Captures this rather than the value, so a test that sets modelID after construction
        // changes what the model sees; an unset modelID yields nullopt.
        c.transcriptionModelID = [this] { return modelID; };
        // Copies the shared pointer into the lambda, so the record stays alive for as long as the
        // observer is held, whatever order the fixture's members are destroyed in.
        c.folderResultDeliveryObserver = [events = events](std::int64_t generation, FolderResultDeliveryEvent event) {
            std::lock_guard lock(events->mutex);
            events->list.emplace_back(generation, event);
            if (event == FolderResultDeliveryEvent::afterMainActor)
                events->afterEvents.release();
        };
        model = std::make_unique<QueueModel>(
            engine::Tools{"/helpers/ffmpeg", "/helpers/ffprobe", "/helpers/gifsicle", std::nullopt}, std::move(c));
    }

    // Resetting in the destructor body destroys the model before any member is destroyed, while
    // the executor, router, fakes and temporary folder it was given still exist.
    ~IntakeFixture() override { model.reset(); }

    // n empty files named v00000.mp4 … in `folder` under the test's folder.
    std::vector<QUrl> makeVideos(const std::string& folder, int n, const std::string& extension = ".mp4")
    {
        const auto path = dir / folder;
        std::filesystem::create_directories(path);
        std::vector<QUrl> urls;
        for (int i = 0; i < n; ++i) {
            // Adds 100000 and drops the leading digit to get a five-digit zero-padded number: for
            // i = 7, "100007" becomes "00007" and the file is v00007.mp4.
            std::string name = std::to_string(100000 + i).substr(1);
            const auto file = path / ("v" + name + extension);
            // The files are empty; only their names, types and identities matter to intake.
            test::writeFile(file, "");
            urls.push_back(url(file));
        }
        return urls;
    }

    static QUrl url(const std::filesystem::path& path)
    {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    // Waits for the running scan to post its delivery, runs it, and waits for its last event.
    void deliverScan()
    {
        // Order matters: wait for the scan's post, run it on this thread with drain, then wait for
        // the afterMainActor event; each call consumes one post and one after-event, so it is
        // called once per scan.
        ASSERT_TRUE(executor->waitForPost()) << "the scan never posted its result";
        executor->drain();
        ASSERT_TRUE(events->afterEvents.try_acquire_for(std::chrono::seconds(60)));
    }

    std::vector<std::string> logLines() const { return logs->messages(); }
    std::vector<std::string> sources() const
    {
        std::vector<std::string> names;
        // File names only, in the model's item order, which is how tests check delivery order.
        for (const auto& item : model->items())
            names.push_back(item.source.filename().string());
        return names;
    }

    test::TempDir dir;
    // Unset by default, so transcription has no model until a test assigns one.
    std::optional<std::string> modelID;
    std::shared_ptr<PostedExecutor> executor = std::make_shared<PostedExecutor>();
    std::shared_ptr<base::MemoryLogSink> logs = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    std::shared_ptr<FakeConversionJobFactory> conversions = std::make_shared<FakeConversionJobFactory>();
    std::shared_ptr<FakeTranscriptionJobFactory> transcriptions = std::make_shared<FakeTranscriptionJobFactory>();
    std::shared_ptr<FakeFramesJobFactory> frames = std::make_shared<FakeFramesJobFactory>();
    std::shared_ptr<ObservedEvents> events = std::make_shared<ObservedEvents>();
    std::unique_ptr<QueueModel> model;
};

} // namespace kestrova::app::fakes
