// Every job kind into folders a team shares and onto drives that fill up or go away: the group
// and modes of what is published, and what a failure says and leaves. Here because this
// program links both the conversion job and the frame export job.
#include "converter_engine/conversion_job.h"
#include "converter_engine/frame_export/frame_extraction_job.h"
#include "tests/converter_engine/frame_export/every_job_kind.h"
#include "kestrova_base/scope_exit.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <grp.h>
#include <cstring>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::helperTools;

using kinds::describe;
using Kind = kinds::JobKind;
using KindCase = kinds::JobKindCase;
using RunOf = kinds::JobRun;
constexpr const auto& kEveryKind = kinds::kEveryJobKind;

const JobFailure kNoLongerAvailable{
    "destination", std::nullopt, "The destination is no longer available (was the drive ejected or disconnected?).",
    false};

std::expected<fs::path, JobFailure> runKind(Kind kind, const RunOf& run)
{
    return kinds::runJobOfKind(kind, run);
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

// The destination's folder renamed away while the job works in it, and maybe a new one made
// under its name: the user's folder is no longer there, and nothing of the job stays in the
// folder under its new name or in the new one.
TEST_F(DestinationDriveTest, ADestinationRenamedAwayMidJobIsNoLongerAvailable)
{
    const fs::path out = drive / "out";
    const fs::path moved = drive / "moved";
    for (const bool madeAgain : {false, true}) {
        const auto renameAway = [&] {
            fs::rename(out, moved);
            if (madeAgain)
                fs::create_directory(out);
        };
        // ffmpeg of a conversion starts once the staging folder exists; frames have a hook for it.
        Tools renaming = helperTools();
        renaming.ffmpeg = test::writeScript(
            dir / "renaming-ffmpeg",
            "[ -d '" + out.string() + "' ] && [ ! -e '" + moved.string() + "' ] && mv '" + out.string() + "' '"
                + moved.string() + "'" + (madeAgain ? " && mkdir '" + out.string() + "'" : std::string()) + "\nexec '"
                + helperTools().ffmpeg.string() + "' \"$@\"\n");
        for (const KindCase& k : kEveryKind) {
            SCOPED_TRACE(std::string(k.name) + (madeAgain ? ", made again" : ""));
            fs::remove_all(out);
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
            if (madeAgain) {
                EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
            }
            EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
            fs::remove_all(moved);
        }
    }
}

// Someone else who may write in the destination (a team's folder) swaps the job's new staging
// folder for a link to a folder of the user's: right after it is made, as the tools start
// writing, and just before publication. Every job kind then publishes through the folder it
// holds or fails with the destination's words; the linked folder keeps its names, modes and
// contents, and nothing of the job stays but the emptied folder moved aside.
TEST_F(DestinationDriveTest, AStagingFolderSwappedForALinkNeverReachesTheLinkedFolder)
{
    const fs::path out = drive / "out";
    // On the destination's drive, as any folder of the user's there can be the link's target.
    const fs::path documents = drive / "Documents";
    fs::create_directories(documents / "inner");
    test::writeFile(documents / "notes.txt", "mine");
    test::writeFile(documents / "inner" / "deep.txt", "deeper");
    ASSERT_EQ(::chmod(documents.c_str(), 0755), 0);
    const auto expectDocumentsUntouched = [&] {
        EXPECT_EQ(test::folderEntries(documents), (std::vector<std::string>{"inner", "notes.txt"}));
        EXPECT_EQ(test::readFile(documents / "notes.txt"), "mine");
        EXPECT_EQ(test::readFile(documents / "inner" / "deep.txt"), "deeper");
        EXPECT_EQ(statOf(documents).st_mode & 07777, 0755u);
        EXPECT_EQ(statOf(documents / "inner" / "deep.txt").st_mode & 07777, 0644u);
    };
    // The other member: our folder renamed aside, a link in its place.
    const auto swap = [&](const std::string& name) {
        fs::rename(out / name, out / ".aside");
        fs::create_directory_symlink(documents, out / name);
    };
    const auto swapFound = [&] {
        for (const std::string& name : test::folderEntries(out))
            if ((name.starts_with(".kestrova-staging-") || name.starts_with(".converting-")) && !fs::is_symlink(out / name))
                return swap(name);
        ADD_FAILURE() << "no staging folder in the destination";
    };
    // The conversions' first ffmpeg swaps it as it starts.
    Tools swapping = helperTools();
    swapping.ffmpeg = test::writeScript(
        dir / "swapping-ffmpeg",
        "for f in '" + out.string() + "'/.kestrova-staging-*; do\n  if [ -d \"$f\" ] && [ ! -L \"$f\" ] && [ ! -e '"
            + out.string() + "/.aside' ]; then mv \"$f\" '" + out.string() + "/.aside' && ln -s '" + documents.string()
            + "' \"$f\"; fi\ndone\nexec '" + helperTools().ffmpeg.string() + "' \"$@\"\n");
    enum class When { made, producing, publishing };
    for (const When when : {When::made, When::producing, When::publishing}) {
        for (const KindCase& k : kEveryKind) {
            SCOPED_TRACE(std::string(k.name) + (when == When::made        ? ", swapped once made"
                                                : when == When::producing ? ", swapped as the tools start"
                                                                          : ", swapped before publication"));
            fs::create_directory(out);
            RunOf run{.source = clip, .destination = out, .workRoot = work, .plentyOfRoom = true};
            if (when == When::made)
                run.stagingMade = [&](int, const std::string& name) { swap(name); };
            else if (when == When::publishing)
                run.beforePublishing = swapFound;
            else if (k.kind == Kind::frames)
                run.whileProducing = swapFound;
            else
                run.tools = swapping;
            auto result = runKind(k.kind, run);
            expectDocumentsUntouched();
            const std::vector<std::string> left = test::folderEntries(out);
            EXPECT_EQ(left.size(), result ? 3u : 2u) << describe(result) << "\n" << testing::PrintToString(left);
            if (left.size() >= 2) {
                EXPECT_EQ(left[0], ".aside");
                EXPECT_TRUE(fs::is_symlink(out / left[1])) << left[1];
            }
            EXPECT_EQ(test::folderEntries(out / ".aside"), std::vector<std::string>{});
            // Frames publish by renaming the folder, which is no longer under its name.
            const bool publishes = k.kind != Kind::frames && when != When::made;
            EXPECT_EQ(result.has_value(), publishes) << describe(result);
            if (result) {
                EXPECT_EQ(result->parent_path(), out);
                EXPECT_GT(fs::file_size(*result), 0u);
            } else if (when == When::made) {
                // The user may write here: another member took the name.
                EXPECT_EQ(describe(result.error()), "scratch: Another program or user took the name of the job's "
                                                    "hidden folder in " + out.string() + ". Nothing was saved.");
            } else {
                EXPECT_EQ(describe(result.error()), "publish (116): Another program or user took the name the output "
                                                    "was being saved under in " + out.string()
                                                    + ", so it was not saved there.");
            }
            EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
            fs::remove_all(out);
        }
    }
}

// Without /proc no folder can be made where the job reaches it only through its descriptor: a
// frames export says so, naming the first folder it could not make (its work folder), instead of
// the ways a folder can be unsafe.
TEST_F(DestinationDriveTest, WithoutProcAFramesExportNamesTheCause)
{
    const fs::path out = drive / "out";
    fs::create_directory(out);
    ASSERT_EQ(::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    auto result = [&] {
        base::ScopeExit showProc([] { ::umount2("/proc", MNT_DETACH); });
        return runKind(Kind::frames, {.source = clip, .destination = out, .workRoot = work, .plentyOfRoom = true});
    }();
    ASSERT_FALSE(result);
    EXPECT_EQ(describe(result.error()), "scratch: Could not create the private work folder in " + work.string()
                                            + ": /proc is not mounted, and the job reaches that folder only through "
                                              "/proc. Nothing was saved.");
    EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
}

// The destination's ext4 drive meets an error and, mounted errors=remount-ro, turns read-only:
// as the tools start writing, or once the encode is done (before frames are published). Each
// kind names the destination and the cause in one sentence, instead of ffmpeg's line about a
// hidden file, a read-back that failed, or an errno.
TEST(DestinationTurnsReadOnly, EveryKindNamesTheDestinationAndTheCause)
{
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a drive of its own needs root and a private mount namespace");
    test::TempDir dir;
    const fs::path clip = test::makeClip(dir / "clip.mp4", 3.0, true, 25, "320x240");
    const fs::path work = dir / "work";
    fs::create_directory(work);
    constexpr KindCase kKinds[] = {{"convert", Kind::convert}, {"audio", Kind::audio}, {"cut", Kind::cut},
                                   {"join", Kind::join},       {"frames", Kind::frames}};
    for (const bool afterEncode : {false, true}) {
        for (const KindCase& k : kKinds) {
            const std::string name = std::string(k.name) + (afterEncode ? "-after" : "-start");
            SCOPED_TRACE(name);
            const fs::path mountPoint = dir / ("drive-" + name);
            test::LoopMount drive(dir / (name + ".img"), mountPoint, 40, {"mkfs.ext4", "-q"}, "errors=remount-ro");
            KESTROVA_REQUIRE_MOUNT(drive);
            const fs::path out = mountPoint / "out";
            fs::create_directory(out);
            const std::string breakDrive = "echo 1 > \"/sys/fs/ext4/$(basename \"$(findmnt -no SOURCE '"
                + mountPoint.string() + "')\")/trigger_fs_error\"";
            const auto breakNow = [&] { EXPECT_EQ(test::runCommand({"/bin/sh", "-c", breakDrive}).exitCode, 0); };
            RunOf run{.source = clip, .destination = out, .workRoot = work, .plentyOfRoom = true};
            // Once: as the first ffmpeg starts, or as the one that wrote the output ends.
            const fs::path broken = dir / ("broken-" + name);
            const std::string breakOnce = "[ -e '" + broken.string() + "' ] || { touch '" + broken.string() + "'; "
                + breakDrive + "; }\n";
            const std::string ffmpeg = "'" + helperTools().ffmpeg.string() + "' \"$@\"";
            if (k.kind == Kind::frames && afterEncode)
                run.beforePublishing = breakNow;
            else if (k.kind == Kind::frames)
                run.afterStaging = breakNow;
            else if (afterEncode)
                run.tools.ffmpeg = test::writeScript(
                    dir / ("breaking-ffmpeg-" + name),
                    ffmpeg + "\nstatus=$?\nfor last; do :; done\ncase \"$last\" in */.converting-*) " + breakOnce
                        + ";; esac\nexit $status\n");
            else
                run.tools.ffmpeg = test::writeScript(dir / ("breaking-ffmpeg-" + name), breakOnce + "exec " + ffmpeg + "\n");
            auto result = runKind(k.kind, run);
            ASSERT_FALSE(result) << describe(result);
            EXPECT_EQ(result.error().stderrTail,
                      "The drive became read-only: nothing can be written in " + out.string() + ". Nothing was saved.")
                << describe(result);
            EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
        }
    }
}

// Another member swaps the destination for a link to a folder of the user's between the job's
// last look at it and the publication. The job publishes only into the folder it began with:
// nothing reaches the linked folder, the job says the destination is gone, and it reports no
// published path.
TEST_F(DestinationDriveTest, ADestinationSwappedForALinkBeforePublicationPublishesNothingThere)
{
    const fs::path out = drive / "out";
    const fs::path away = drive / "away";
    const fs::path documents = drive / "Documents";
    const auto swapForLink = [&] {
        fs::rename(out, away);
        fs::create_directory_symlink(documents, out);
    };
    const KindCase cases[] = {{"convert", Kind::convert}, {"audio", Kind::audio}, {"cut", Kind::cut},
                              {"frames", Kind::frames},   {"gif", Kind::gif},     {"join", Kind::join}};
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(documents);
        fs::remove_all(away);
        fs::remove(out);
        fs::create_directory(out);
        fs::create_directories(documents / "inner");
        test::writeFile(documents / "notes.txt", "mine");
        RunOf run{.source = clip, .destination = out, .workRoot = work, .plentyOfRoom = true};
        if (c.kind == Kind::frames) {
            // After the run's own look at the destination, as the folder is renamed into place.
            run.renameIntoPlace = [&](int fromFd, const std::string& from, int toFd, const std::string& to) {
                swapForLink();
                return base::renameNoReplaceAt(fromFd, from, toFd, to);
            };
        } else {
            run.beforePublishing = swapForLink;
        }
        auto result = runKind(c.kind, run);
        ASSERT_FALSE(result) << describe(result);
        EXPECT_EQ(describe(result.error()), describe(kNoLongerAvailable));
        EXPECT_EQ(test::folderEntries(documents), (std::vector<std::string>{"inner", "notes.txt"}));
        EXPECT_EQ(test::folderEntries(documents / "inner"), std::vector<std::string>{});
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
    }
}

} // namespace
} // namespace kestrova::engine
