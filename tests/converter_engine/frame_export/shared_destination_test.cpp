// Every job kind into folders a team shares and onto drives that fill up or go away: the group
// and modes of what is published, and what a failure says and leaves. Here because this
// program links both the conversion job and the frame export job.
#include "converter_engine/conversion_job.h"
#include "converter_engine/frame_export/frame_extraction_job.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::helperTools;

enum class Kind { convert, audio, cut, frames };
struct KindCase {
    const char* name;
    Kind kind;
};
constexpr KindCase kEveryKind[] = {
    {"convert", Kind::convert}, {"audio", Kind::audio}, {"cut", Kind::cut}, {"frames", Kind::frames}};

const JobFailure kNoLongerAvailable{
    "destination", std::nullopt, "The destination is no longer available (was the drive ejected or disconnected?).",
    false};

struct RunOf {
    fs::path source;
    fs::path destination;
    fs::path workRoot;
    Tools tools = helperTools();
    bool plentyOfRoom = false;       // the preflight's free-space checks pass whatever the drive holds
    std::function<void()> afterStaging; // frames: once the staging folder exists
};

// One job of the kind; the published file or frames folder.
std::expected<fs::path, JobFailure> runKind(Kind kind, const RunOf& r)
{
    std::function<std::optional<std::int64_t>(const fs::path&)> capacity;
    if (r.plentyOfRoom)
        capacity = [](const fs::path&) { return std::optional<std::int64_t>(1'000'000'000'000); };
    if (kind == Kind::frames) {
        FrameExtractionOptions options;
        options.mode = FrameSelectionMode::changes;
        options.maxFrames = 6;
        options.maxSize = 64;
        FrameExtractionHooks hooks;
        hooks.workRootOverride = r.workRoot;
        hooks.availableCapacityOverride = capacity;
        hooks.betweenPassesHook = r.afterStaging;
        FrameExtractionJob job(r.source, options, r.destination, r.tools, hooks);
        auto result = job.run();
        if (!result)
            return std::unexpected(result.error());
        return result->directory;
    }
    ConversionJobHooks hooks;
    hooks.workRootOverride = r.workRoot;
    hooks.availableCapacityOverride = capacity;
    std::optional<FastCut::Plan> plan;
    MediaTask task = MediaTask::convert(Preset::mp4H264());
    if (kind == Kind::audio)
        task = MediaTask::extractAudio(AudioExtractionOptions(AudioExtractionCodec::aac, 192, {}, {}));
    if (kind == Kind::cut) {
        const Trim trim{"0.2", "2.7"};
        task = MediaTask::fastCut(trim);
        ConversionJob planner(ConversionRequest{r.source, task, helperTools(), r.destination}, hooks);
        auto planned = planner.planFastCut();
        if (!planned)
            return std::unexpected(JobFailure{"test", std::nullopt, "planning failed", false});
        plan = *planned;
    }
    ConversionJob job(ConversionRequest{r.source, task, r.tools, r.destination, {}, plan}, hooks);
    return job.run();
}

std::string describe(const JobFailure& failure)
{
    return failure.step + (failure.exitCode ? " (" + std::to_string(*failure.exitCode) + ")" : "")
        + (failure.wasCancelled ? " cancelled" : "") + ": " + failure.stderrTail;
}

std::string describe(const std::expected<fs::path, JobFailure>& result)
{
    return result ? result->string() : describe(result.error());
}

// A group the test's users are not members of.
gid_t teamGroup()
{
    const struct group* users = ::getgrnam("users");
    return users ? users->gr_gid : 4242;
}

struct stat statOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// "team" beside the work root and on a drive of its own, each the user's with the team's
// group, 2775: every kind publishes there, and everything published takes the team's group.
void publishEveryKindIntoTeamFolders(const fs::path& base, const std::string& team, const fs::path& workRoot)
{
    const gid_t group = teamGroup();
    for (const char* drive : {"home", "drive"}) {
        const fs::path folder = base / drive / team;
        ASSERT_EQ(statOf(folder).st_mode & 07777, 02775u);
        ASSERT_EQ(statOf(folder).st_gid, group);
        for (const KindCase& k : kEveryKind) {
            SCOPED_TRACE(std::string(drive) + ", " + k.name);
            // The small drive is below the preflight's least free space.
            auto published = runKind(
                k.kind, {.source = base / "clip.mp4", .destination = folder, .workRoot = workRoot, .plentyOfRoom = true});
            ASSERT_TRUE(published) << describe(published);
            const struct stat st = statOf(*published);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_gid, group) << *published;
            if (k.kind == Kind::frames) {
                // The frames stay the user's alone, as everywhere.
                EXPECT_EQ(st.st_mode & 0777, 0700u);
                ASSERT_FALSE(test::folderEntries(*published).empty());
                for (const std::string& name : test::folderEntries(*published)) {
                    const struct stat file = statOf(*published / name);
                    EXPECT_EQ(file.st_gid, group) << name;
                    EXPECT_EQ(file.st_mode & 0777, 0600u) << name;
                }
            }
            fs::remove_all(*published);
            EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{});
            EXPECT_EQ(test::folderEntries(workRoot), std::vector<std::string>{});
        }
    }
}

constexpr const char* kSharedBaseVariable = "KESTROVA_SHARED_DESTINATION_BASE";

TEST(SharedDestination, EveryKindTakesATeamFoldersGroupOnEitherDrive)
{
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a second drive and another user need root and a private mount namespace");
    test::TempDir dir(test::TempDir::Reach::otherUsers);
    test::LoopMount drive(dir / "drive.img", dir / "drive", 40, {"mkfs.ext4", "-q"});
    KESTROVA_REQUIRE_MOUNT(drive);
    test::makeClip(dir / "clip.mp4", 3.0, true, 25, "160x120");
    ASSERT_EQ(::chmod((dir / "clip.mp4").c_str(), 0644), 0);
    fs::create_directory(dir / "home");
    // Each user's own team folders and work root.
    for (const uid_t user : {uid_t(0), test::kNobodyUid}) {
        const std::string team = "team-" + std::to_string(user);
        for (const fs::path& folder : {dir / "home" / team, dir / "drive" / team}) {
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), user, teamGroup()), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
        }
        const fs::path work = dir / ("work-" + std::to_string(user));
        fs::create_directory(work);
        ASSERT_EQ(::chown(work.c_str(), user, user == 0 ? 0 : test::kNobodyGid), 0);
        ASSERT_EQ(::chmod(work.c_str(), 0700), 0);
    }
    {
        SCOPED_TRACE("as root");
        publishEveryKindIntoTeamFolders(dir.path(), "team-0", dir / "work-0");
    }
    // Not a member of the team's group: the group can only be passed on, never given.
    auto child = test::runTestAsNobody("SharedDestinationAsNobody.*", {{kSharedBaseVariable, dir.path().string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(SharedDestinationAsNobody, EveryKindTakesATeamFoldersGroupOnEitherDrive)
{
    auto base = test::childVariable(kSharedBaseVariable);
    if (!base)
        GTEST_SKIP() << "run as uid 65534 by SharedDestination.EveryKindTakesATeamFoldersGroupOnEitherDrive";
    const std::string user = std::to_string(::geteuid());
    publishEveryKindIntoTeamFolders(*base, "team-" + user, fs::path(*base) / ("work-" + user));
}

// A drive mounted for the case in the private mount namespace, unmounted at the end.
class DestinationDriveTest : public test::ChildProcessTest {
protected:
    void SetUp() override
    {
        if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
            KESTROVA_ROOT_CASE_UNAVAILABLE("a drive of its own needs root and a private mount namespace");
        fs::create_directory(drive);
        fs::create_directory(work);
        if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=8m,mode=0755", "tmpfs", drive.string()}).exitCode != 0)
            KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a tmpfs");
        mounted = true;
        test::makeClip(clip, 3.0, true, 25, "320x240");
    }
    void TearDown() override
    {
        if (mounted)
            test::runCommand({"umount", drive.string()});
        test::ChildProcessTest::TearDown();
    }

    test::TempDir dir;
    fs::path drive = dir / "drive";
    fs::path work = dir / "work";
    fs::path clip = dir / "clip.mp4";
    bool mounted = false;
};

// ffmpeg may end well after a trailer it could not write: the job says the disk is full, and
// nothing is published or left.
TEST_F(DestinationDriveTest, AFullDestinationSaysSoAndLeavesNothing)
{
    const fs::path out = drive / "out";
    fs::create_directory(out);
    const std::string full = "The disk is full: there is no space left in " + out.string() + ". Nothing was saved.";
    struct Case {
        const char* name;
        Kind kind;
        std::string step;
        std::size_t room; // less than the output needs
    };
    const Case cases[] = {{"audio", Kind::audio, "ffmpeg", 16 * 1024},
                          {"fast cut", Kind::cut, "cut", 16 * 1024},
                          {"frames", Kind::frames, "extraction", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path filler = test::fillVolumeLeaving(drive, c.room);
        auto result = runKind(c.kind, {.source = clip, .destination = out, .workRoot = work, .plentyOfRoom = true});
        fs::remove(filler);
        ASSERT_FALSE(result) << describe(result);
        // ffmpeg's exit code depends on where the room ran out.
        EXPECT_EQ(result.error().step + ": " + result.error().stderrTail, c.step + ": " + full);
        EXPECT_FALSE(result.error().wasCancelled);
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
    }
}

// The destination's folder renamed away while the job works in it: the drive's folder is no
// longer there for the user, and nothing of the job stays in the folder under its new name.
TEST_F(DestinationDriveTest, ADestinationRenamedAwayMidJobIsNoLongerAvailable)
{
    const fs::path out = drive / "out";
    const fs::path moved = drive / "moved";
    const auto renameAway = [&] { fs::rename(out, moved); };
    // ffmpeg of a conversion starts once the staging folder exists; frames have a hook for it.
    Tools renaming = helperTools();
    renaming.ffmpeg = test::writeScript(dir / "renaming-ffmpeg", "[ -d '" + out.string() + "' ] && mv '" + out.string()
                                                                     + "' '" + moved.string() + "'\nexec '"
                                                                     + helperTools().ffmpeg.string() + "' \"$@\"\n");
    for (const KindCase& k : kEveryKind) {
        SCOPED_TRACE(k.name);
        fs::create_directory(out);
        RunOf run{.source = clip, .destination = out, .workRoot = work, .plentyOfRoom = true};
        if (k.kind == Kind::frames)
            run.afterStaging = renameAway;
        else
            run.tools = renaming;
        auto result = runKind(k.kind, run);
        ASSERT_FALSE(result) << describe(result);
        EXPECT_EQ(describe(result.error()), describe(kNoLongerAvailable));
        EXPECT_EQ(test::folderEntries(moved), std::vector<std::string>{});
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
        fs::remove_all(moved);
    }
}

} // namespace
} // namespace kestrova::engine
