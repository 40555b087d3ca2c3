// A queue model for job-run tests: the engine's own job over the build's ffmpeg (or a tools
// folder a test writes), a hand-drained GUI-thread executor that tells when a job posted,
// recorded log lines, notifications, trim events and recent errors in a private folder.
#pragma once

// NOTE: the logger comes before any Qt header: Qt's `emit` keyword would break its declarations.
#include "kestrova_base/log/logger.h"

#include "Kestrova/queue/queue_model.h"
#include "Kestrova/queue/queue_runs.h"
#include "presets_model/preferences.h"
#include "tests/Kestrova/queue/fake_seams.h"
#include "tests/Kestrova/queue/intake_fixture.h"
#include "tests/support/child_process_test.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrova::app::fakes {

// Keeps each trim diagnostics event in arrival order; the mutex lets record run on a job thread
// while the test reads events on its own.
class RecordingTrimDiagnostics final : public TrimDiagnosticsRecorder {
public:
    void record(const TrimDiagnosticsEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<TrimDiagnosticsEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller may walk it while more events arrive.
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TrimDiagnosticsEvent> m_events;
};

class RunFixture : public test::ChildProcessTest {
protected:
    // Every test starts with a model over the build's helper tools; a subclass that sets other
    // collaborators calls build again, which drops this first model.
    RunFixture() { build(realTools()); }
    // The model goes in the destructor body, before any member or the base is destroyed, so it
    // never outlives the router, executor, sinks or fakes wired into it.
    ~RunFixture() override { model.reset(); }

    static engine::Tools realTools()
    {
        const auto helpers = test::helpersDir();
        return engine::Tools{helpers / "ffmpeg", helpers / "ffprobe", helpers / "gifsicle", std::nullopt};
    }

    // Reads conversionFactory, generalDestination and engineFrameExports when called, so they must
    // be set first; each replaces a standard collaborator only when present.
    void build(std::optional<engine::Tools> tools)
    {
        model.reset();
        router.setSinks({logs});
        std::filesystem::create_directories(dir / "work");
        QueueCollaborators c = QueueCollaborators::standard();
        c.mainExecutor = executor;
        c.logRouter = &router;
        // Looks the id up among the built-in presets only, one by one; an unknown id gives
        // nullopt.
        c.presetLookup = [](const std::string& id) -> std::optional<engine::Preset> {
            for (const auto& preset : engine::Preset::builtIns()) {
                if (preset.id() == id)
                    return preset;
            }
            return std::nullopt;
        };
        c.transcriptionJobFactory = transcriptions;
        // With engineFrameExports false, frame exports run the fake frames factory; otherwise the
        // standard factory stays.
        if (!engineFrameExports)
            c.framesJobFactory = frames;
        c.transcriptionModelID = [] { return std::optional<std::string>("vendor/model"); };
        c.notify = [this](const std::string& title, const std::string& body) {
            notifications.emplace_back(title, body);
        };
        c.recentEngineErrors = recent;
        c.trimDiagnostics = trimEvents;
        c.workRootOverride = dir / "work";
        if (conversionFactory)
            c.conversionJobFactory = conversionFactory;
        if (generalDestination) {
            // A folder the item chose wins; otherwise every item gets the fixed resolution, read
            // from generalDestination at each call.
            c.destinationResolver = [this](const std::optional<std::filesystem::path>& chosen) {
                if (chosen)
                    return OutputDestination::Resolution{OutputDestination::Folder{*chosen}};
                return *generalDestination;
            };
        }
        model = std::make_unique<QueueModel>(std::move(tools), std::move(c));
        // Records the progress of each change to a Running item, unknown progress as nullopt;
        // items gone from the queue or not running add nothing.
        QObject::connect(model.get(), &QueueModel::itemChanged, [this](const QUuid& id) {
            const QueueItem* entry = model->item(id);
            if (!entry)
                return;
            if (const auto* running = std::get_if<QueueItem::State::Running>(&entry->state.value))
                progressSeen.push_back(running->progress);
        });
    }

    std::vector<IdentifiedFile> identified(const std::vector<std::filesystem::path>& paths)
    {
        std::vector<IdentifiedFile> result;
        for (const auto& path : paths) {
            auto found = identifyIntakePath(path.string());
            result.push_back({found.url, found.id});
        }
        return result;
    }

    // The preset id must be one the model knows, since the optional is taken without a check.
    JobKind presetKind(const std::string& id) { return *model->jobKind(ActionID::preset(id)); }

    // Runs what the job threads post until the item has finished.
    QueueItem runUntilFinished(const QUuid& id)
    {
        // Draining comes before the state check, so a result already posted is seen without
        // waiting; waitForPost is used only while the item is still unfinished.
        for (;;) {
            executor->drain();
            const QueueItem* entry = model->item(id);
            if (!entry) {
                ADD_FAILURE() << "the item left the queue";
                return QueueItem({}, std::nullopt, kSameFolder, false);
            }
            if (entry->state.is<QueueItem::State::Done>() || entry->state.is<QueueItem::State::Failed>())
                return *entry;
            if (!executor->waitForPost()) {
                ADD_FAILURE() << "the job never reported";
                return *entry;
            }
        }
    }

    // rfind from position 0 only tests a match at the start, so this keeps the log lines that
    // begin with prefix, in logged order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& line : logs->messages()) {
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        }
        return found;
    }

    test::TempDir dir;
    // Shared with the model as its main executor, so work posted from job threads waits here until
    // a test drains it.
    std::shared_ptr<PostedExecutor> executor = std::make_shared<PostedExecutor>();
    std::shared_ptr<base::MemoryLogSink> logs = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    presets::Preferences preferences{dir / "preferences.json"};
    // Built on the fixture's own preferences, whose file lies in the temp folder.
    std::shared_ptr<RecentEngineErrors> recent = std::make_shared<RecentEngineErrors>(preferences);
    std::shared_ptr<RecordingTrimDiagnostics> trimEvents = std::make_shared<RecordingTrimDiagnostics>();
    // Null by default, which leaves the standard conversion factory in place.
    std::shared_ptr<ConversionJobFactory> conversionFactory;
    std::optional<OutputDestination::Resolution> generalDestination;
    std::shared_ptr<FakeTranscriptionJobFactory> transcriptions = std::make_shared<FakeTranscriptionJobFactory>();
    std::shared_ptr<FakeFramesJobFactory> frames = std::make_shared<FakeFramesJobFactory>();
    bool engineFrameExports = false; // true: frame exports keep the default, the engine's job
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<std::optional<double>> progressSeen;
    std::unique_ptr<QueueModel> model;
};

} // namespace kestrova::app::fakes
