// Someone else who may write in the destination (a team's folder) moves a frames export's
// folder aside the moment it is published and puts a folder of the user's under its name,
// before the job looks at the name again. The user's folder stays in the destination as it
// was, the job fails, and the frames stay where the other member put them.
#include "converter_engine/frame_export/frame_extraction_job.h"

#include "kestrova_base/files/sys_file.h"
#include "tests/support/child_process_test.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class PublishedNameTakenOver : public test::ChildProcessTest {
protected:
    void SetUp() override
    {
        fs::create_directory(work);
        clip = test::makeClip(dir / "clip.mp4", 1.0, false, 10, "160x120");
    }

    // The member's two renames right after ours, through the job's own rename.
    void expectTheUsersFolderStays(const fs::path& destination)
    {
        fs::create_directory(destination);
        const fs::path project = destination / "Project X";
        fs::create_directories(project / "inner");
        test::writeFile(project / "notes.txt", "mine");
        test::writeFile(project / "inner" / "deep.txt", "deeper");
        ASSERT_EQ(::chmod(project.c_str(), 02755), 0);
        const fs::path aside = destination / "moved aside";

        std::string published;
        FrameExtractionHooks hooks;
        hooks.workRootOverride = work;
        // A small drive is below the preflight's least free space.
        hooks.availableCapacityOverride = [](const fs::path&) { return std::optional<std::int64_t>(1'000'000'000); };
        hooks.renameExclOverride = [&](int from, const std::string& fromName, int to, const std::string& toName) {
            auto renamed = base::renameNoReplaceAt(from, fromName, to, toName);
            if (renamed && published.empty()) {
                published = toName;
                fs::rename(destination / toName, aside);
                fs::rename(project, destination / toName);
            }
            return renamed;
        };
        FrameExtractionOptions options;
        options.maxFrames = 4;
        FrameExtractionJob job(clip, options, destination, test::helperTools(), hooks);
        auto result = job.run();

        ASSERT_FALSE(result) << "published as " << result->directory;
        EXPECT_EQ(result.error().step, "publish") << result.error().stderrTail;
        EXPECT_FALSE(result.error().wasCancelled);
        ASSERT_EQ(published, "clip-frames");
        const fs::path taken = destination / published;
        EXPECT_EQ(test::folderEntries(destination), (std::vector<std::string>{"clip-frames", "moved aside"}));
        EXPECT_EQ(test::folderEntries(taken), (std::vector<std::string>{"inner", "notes.txt"}));
        EXPECT_EQ(test::readFile(taken / "notes.txt"), "mine");
        EXPECT_EQ(test::readFile(taken / "inner" / "deep.txt"), "deeper");
        EXPECT_EQ(modeOf(taken), 02755u);
        // The frames the run made are the user's: kept where they lie, never emptied.
        const std::vector<std::string> frames = test::folderEntries(aside);
        EXPECT_NE(std::find(frames.begin(), frames.end(), "frames.json"), frames.end())
            << testing::PrintToString(frames);
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
    }

    test::TempDir dir;
    fs::path work = dir / "work";
    fs::path clip;
};

// The staging folder lies in the run's private work folder, which the run then removes.
TEST_F(PublishedNameTakenOver, OnTheWorkRootsDrive)
{
    expectTheUsersFolderStays(dir / "team");
}

// The staging folder lies hidden in the destination itself.
TEST_F(PublishedNameTakenOver, OnADriveOfItsOwn)
{
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a drive of its own needs root and a private mount namespace");
    const fs::path drive = dir / "drive";
    fs::create_directory(drive);
    if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", drive.string()}).exitCode != 0)
        KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a tmpfs");
    expectTheUsersFolderStays(drive / "team");
    test::runCommand({"umount", drive.string()});
}

} // namespace
} // namespace kestrova::engine
