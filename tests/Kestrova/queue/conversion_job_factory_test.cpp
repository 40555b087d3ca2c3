// The default conversion-job factory drives the engine's job: a real run publishes the
// output and reports through the callbacks; a cancel before the run ends it as cancelled.
#include "Kestrova/queue/conversion_job_factory.h"

#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Creates a temp folder with "out" and "work" subfolders and a small generated source clip for
// each test.
struct JobFolders {
    test::TempDir dir;
    fs::path source;
    fs::path out;
    fs::path work;
    JobFolders()
    {
        out = dir / "out";
        work = dir / "work";
        fs::create_directory(out);
        fs::create_directory(work);
        // The work folder's permissions are replaced with owner read, write and execute only.
        fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
        source = test::makeClip(dir / "clip.mp4", 1.0, false, 25, "64x48");
    }
    ConversionJobRequest request(engine::MediaTask task) const
    {
        return {source, std::move(task), test::helperTools(), out, engine::EncoderCapabilityPolicy{}, std::nullopt,
                work};
    }
};

TEST(EngineConversionJobFactory, RunsTheEngineJob)
{
    JobFolders folders;
    EngineConversionJobFactory factory;
    auto job = factory.makeJob(folders.request(engine::MediaTask::convert(engine::Preset::mp4H264())));
    ASSERT_TRUE(job);
    std::atomic<int> sourceProbes = 0;
    std::atomic<bool> sawProgress = false;
    engine::JobCallbacks callbacks;
    callbacks.onSourceProbed = [&](const engine::MediaInfo&) { ++sourceProbes; };
    callbacks.onProgress = [&](std::optional<double>) { sawProgress = true; };
    auto result = job->run(callbacks);
    // On failure the message names the failing step and the tail of its stderr.
    ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
    // The result is published into the output folder.
    EXPECT_EQ(result->parent_path(), folders.out);
    EXPECT_TRUE(fs::is_regular_file(*result));
    // The source is probed exactly once per run.
    EXPECT_EQ(sourceProbes, 1);
    EXPECT_TRUE(sawProgress);
    job->cancel(5.0); // a finished job ignores it
}

TEST(EngineConversionJobFactory, CancelBeforeRunEndsCancelled)
{
    JobFolders folders;
    EngineConversionJobFactory factory;
    auto job = factory.makeJob(folders.request(engine::MediaTask::convert(engine::Preset::mp4H264())));
    // A cancel that arrives before run() is kept, so the run that follows ends as cancelled.
    job->cancel(0.5);
    auto result = job->run({});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().wasCancelled) << result.error().step << ": " << result.error().stderrTail;
    // A cancelled run leaves nothing in the output folder.
    EXPECT_EQ(test::folderEntries(folders.out), std::vector<std::string>{});
}

} // namespace
} // namespace kestrova::app
