// Frame exports through the queue with its default maker, the engine's own job: a tiny clip
// ends in a published frames folder with its summary, and a running export that is removed or
// shut down leaves neither its ffmpeg nor its work folders behind.
#include "tests/Kestrova/queue/run_fixture.h"

#include "Kestrova/queue/job_texts.h"
#include "kestrova_base/text/byte_count_text.h"
#include "kestrova_base/text/number_text.h"
#include "converter_engine/work_folders.h"
#include "tests/support/fake_tool.h"
#include "tests/support/wait_until.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using S = QueueItem::State;

class FrameRuns : public fakes::RunFixture {
protected:
    FrameRuns()
    {
        // Set before build, so the queue built here runs frame exports as the engine's job.
        engineFrameExports = true;
        build(realTools());
    }

    // Enqueues the clip as one frames row with a same-folder destination, expects exactly one row
    // added and returns the id of that last row.
    QUuid queueFrames(const fs::path& clip)
    {
        EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue(identified({clip}), *model->jobKind(ActionID::frames()), std::nullopt,
                                 fakes::kSameFolder, false),
                  1);
        return model->items().back().id;
    }

    // Nothing of a run may stay behind: no work folder, no hidden staging folder.
    void expectNoLeftovers()
    {
        // The run's work folder under the queue's work area must be gone, and no staging folder
        // may be left beside the source.
        EXPECT_EQ(test::folderEntries(dir / "work"), std::vector<std::string>{});
        for (const std::string& name : test::folderEntries(dir.path()))
            EXPECT_FALSE(name.starts_with(engine::kPartialPrefix)) << name;
    }
};

TEST_F(FrameRuns, AQueuedClipIsPublishedAsAFramesFolderWithItsSummary)
{
    const fs::path clip = test::makeClip(dir / "clip.mp4", 2.0, true, 50, "160x120");
    const QUuid id = queueFrames(clip);
    QueueModelTestPeer::startNext(*model);
    ASSERT_TRUE(model->item(id)->state.is<S::Running>());

    const QueueItem done = runUntilFinished(id);
    // The streamed message is evaluated only when the assertion fails, so it reads the failure's
    // step and stderr tail just then.
    ASSERT_TRUE(done.state.is<S::Done>()) << std::get<S::Failed>(done.state.value).failure.step << ": "
                                          << std::get<S::Failed>(done.state.value).failure.stderrTail;
    const fs::path folder = std::get<S::Done>(done.state.value).output;
    EXPECT_EQ(folder, dir / "clip-frames") << "published beside its source";
    auto manifest = engine::FrameManifest::decode(test::readFile(folder / "frames.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_FALSE(manifest->frames.empty());
    for (const auto& frame : manifest->frames) {
        EXPECT_TRUE(fs::is_regular_file(folder / frame.file)) << frame.file;
        EXPECT_EQ(frame.width, 160);
        EXPECT_EQ(frame.height, 120);
    }

    // The summary's size figure is the sum of the folder's regular files, the manifest included.
    std::int64_t folderBytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            folderBytes += static_cast<std::int64_t>(entry.file_size());
    }
    const auto count = static_cast<std::int64_t>(manifest->frames.size());
    // A count of 1 reads "1 frame"; any other count is formatted and pluralised, for example "12
    // frames".
    const std::string countPart = count == 1 ? std::string("1 frame") : base::formatInt(count) + " frames";
    EXPECT_EQ(done.framesSummary,
              countPart + " \u00B7 160\u00D7120 \u00B7 JPEG \u00B7 " + base::formatFileByteCount(folderBytes));
    EXPECT_EQ(done.phaseLabel, "Finishing\u2026");
    // Whatever the job warned of is on the row, once each.
    std::optional<std::string> note;
    // Warnings are joined by newlines in manifest order; no warnings means no note.
    for (FrameWarning warning : manifest->warnings)
        note = note ? *note + "\n" + framesWarningText(warning) : framesWarningText(warning);
    EXPECT_EQ(done.warningNote, note);
    EXPECT_EQ(done.sourceBytes, static_cast<std::int64_t>(fs::file_size(clip)));
    EXPECT_EQ(done.outputBytes, std::nullopt) << "a folder's size shows only in the summary";
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
    EXPECT_EQ(notifications, (std::vector<std::pair<std::string, std::string>>{{"Frames exported", "clip-frames"}}));
    EXPECT_EQ(linesStartingWith("job start"), std::vector<std::string>{"job start action=action.frames input=mp4"});
    EXPECT_EQ(linesStartingWith("job completed").size(), 1u);
    EXPECT_TRUE(recent->entries().empty());
    expectNoLeftovers();
}

TEST_F(FrameRuns, StoppingARunningExportLeavesNoFfmpegAndNoFolders)
{
    // An ffmpeg that never finishes its analysis: the export is surely running when it is stopped.
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    const auto helpers = test::helpersDir();
    const fs::path running = dir / "running";
    // The fake ffmpeg creates the `running` file once started and then hangs, so the stop always
    // hits a live run.
    const fs::path ffmpeg = test::installFakeTool(tools / "ffmpeg", test::FakeToolMode::hang, {"--ready", running.string()});
    build(engine::Tools{ffmpeg, helpers / "ffprobe", helpers / "gifsicle", std::nullopt});
    const fs::path clip = test::makeClip(dir / "clip.mp4", 2.0, false, 50, "160x120");

    struct Case {
        const char* name;
        std::function<void(QueueModel&, const QUuid&)> stop;
    };
    const Case cases[] = {
        {"removed", [](QueueModel& m, const QUuid& id) { m.removeItem(id); }},
        {"shut down", [](QueueModel& m, const QUuid&) { m.shutdown(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = queueFrames(clip);
        // The marker is removed so the wait below sees this case's ffmpeg, not the one from the
        // case before.
        fs::remove(running);
        QueueModelTestPeer::startNext(*model);
        ASSERT_TRUE(test::waitForFile(running)) << "ffmpeg never started";
        EXPECT_FALSE(test::folderEntries(dir / "work").empty()) << "the run works in the queue's work folder";

        c.stop(*model, id);
        // A stop only asks the job to cancel; the row is kept until the job reports its end.
        ASSERT_TRUE(model->item(id)) << "the row stays until the job reports";
        const QueueItem ended = runUntilFinished(id);
        ASSERT_TRUE(ended.state.is<S::Failed>());
        EXPECT_TRUE(std::get<S::Failed>(ended.state.value).failure.wasCancelled);
        EXPECT_EQ(statusText(ended.state, ActionID::frames()), "Cancelled");
        EXPECT_EQ(ended.framesSummary, std::nullopt);
        EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
        // No child process may remain, so the hanging ffmpeg must have been ended.
        EXPECT_EQ(test::childProcesses(), std::vector<int>{});
        EXPECT_FALSE(fs::exists(dir / "clip-frames"));
        expectNoLeftovers();
    }
    EXPECT_TRUE(notifications.empty());
    EXPECT_TRUE(recent->entries().empty());
    // Each of the two cases logs its cancellation once.
    EXPECT_EQ(linesStartingWith("job cancelled").size(), 2u);
}

} // namespace
} // namespace kestrova::app
