// The one staged-copy publisher on real folders: the copy appears whole under exactly its name
// with what a new file there would get, never over anything, never into a folder that replaced
// the opened one, and every failure leaves nothing of the copy behind.
#include "kestrova_base/files/staged_publish.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/scope_exit.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The item itself, never what a link points to.
struct stat statOf(const fs::path& path)
{
    // Zero-initialised, so a failed lstat hands back an all-zero stat rather than indeterminate
    // fields; the EXPECT has already recorded that failure.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Gives each test a fresh temporary folder with an empty destination out and a source in/clip.mov.
// contents keeps the written bytes so that copies can be compared against them.
class StagedPublish : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(destination);
        fs::create_directories(source.parent_path());
        // 3 MiB plus 17 bytes, so the size is not a whole number of mebibytes. The value i * 31 +
        // i / 4096 shifts with each 4096-byte block: byte 0 holds 0 and byte 4096 holds 1, so a
        // block copied to the wrong offset changes the file.
        std::string data(3 * 1024 * 1024 + 17, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 31 + i / 4096);
        writeFile(source, data);
        contents = data;
    }

    // The staging folder inside the destination, unless the case brings its own.
    PublishResult<void> publish(const fs::path& target, StagedCopyOptions options = {},
                                FolderLink link = FolderLink::follow)
    {
        // Opening failures are returned unchanged, so a test sees the same kind and code that
        // openPublication gave.
        auto opened = openPublication(source, target, link);
        if (!opened)
            return std::unexpected(opened.error());
        // Applies only when the case brings no staging folder. The default opens the target's
        // parent by path and makes .staging inside it, on the destination's own volume.
        if (!options.makeStagingFolder)
            options.makeStagingFolder = [folder = target.parent_path()]() -> SysResult<HeldFolder> {
                auto parent = openAt(AT_FDCWD, folder.string(), O_PATH | O_DIRECTORY);
                if (!parent)
                    return std::unexpected(parent.error());
                return HeldFolder::make(parent->get(), ".staging");
            };
        return publishByStagedCopy(*opened, options);
    }

    // Declared before destination and source so that it is built first, because both are paths
    // inside it.
    test::TempDir dir;
    fs::path destination = dir / "out";
    fs::path source = dir / "in" / "clip.mov";
    std::string contents;
};

TEST_F(StagedPublish, PublishesACompleteCopyWithTheModeANewFileThereGets)
{
    // Each case gives the umask, the mode asked of a new file and the mode expected: 0666 & ~022 =
    // 0644, 0666 & ~027 = 0640 and 0644 & ~002 = 0644.
    struct Case {
        mode_t umask;
        mode_t newFileMode;
        mode_t mode;
    };
    for (const Case c : {Case{022, 0666, 0644}, Case{027, 0666, 0640}, Case{002, 0644, 0644}}) {
        SCOPED_TRACE(c.umask);
        // to_string prints the umask in decimal, so umask 022 yields the name clip 18.mp4.
        const fs::path target = destination / ("clip " + std::to_string(c.umask) + ".mp4");
        // The umask belongs to the whole process. It is restored before the ASSERT below, so a
        // failing case cannot leave it changed for later cases.
        const mode_t previous = ::umask(c.umask);
        StagedCopyOptions options;
        options.newFileMode = c.newFileMode;
        auto published = publish(target, options);
        ::umask(previous);
        ASSERT_TRUE(published) << published.error().error.message();
        EXPECT_EQ(readFile(target), contents);
        EXPECT_EQ(statOf(target).st_mode & 07777, c.mode);
        // Only the copy remains: the .staging folder made for it is gone.
        EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{target.filename().string()});
        EXPECT_EQ(readFile(source), contents) << "the source is left as it is";
        // Removed so that the next case's entry list holds only its own copy.
        fs::remove(target);
    }
}

// A file made in a set-group-ID folder belongs to the folder's group; the copy made in the
// private staging folder must too.
TEST_F(StagedPublish, TakesTheGroupOfASetGroupIDFolder)
{
    if (!test::runningAsRoot())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a folder of a group we are not in needs root");
    // Root-owned, with the group test::kNobodyGid and set-group-ID (02755), a group the test does
    // not belong to.
    ASSERT_EQ(::chown(destination.c_str(), 0, test::kNobodyGid), 0);
    ASSERT_EQ(::chmod(destination.c_str(), 02755), 0);
    ASSERT_TRUE(publish(destination / "clip.mp4"));
    // The group comes from the folder, while the owner stays the user who ran the copy.
    EXPECT_EQ(statOf(destination / "clip.mp4").st_gid, test::kNobodyGid);
    EXPECT_EQ(statOf(destination / "clip.mp4").st_uid, ::geteuid());
}

// Carries the team folder's path from the root test to the child run it starts.
constexpr const char* kTmpfsTeamVariable = "KESTROVA_TMPFS_TEAM_FOLDER";

// A set-group-ID team folder on tmpfs that the user owns, of a group the user is not in: the
// staging folder made there cannot keep passing the group on, and the user may not give it. The
// copy is published with the user's own group, as a plain copy would be, rather than not at all.
TEST(StagedPublishIntoATeamFolder, OnTmpfsAGroupThatCannotBeGivenLeavesTheUsersOwn)
{
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a tmpfs and another user need root and a private mount namespace");
    // Made reachable by other users, because the child runs as another user and must reach the
    // tmpfs inside it.
    test::TempDir dir(test::TempDir::Reach::otherUsers);
    const fs::path volume = dir / "tmpfs";
    fs::create_directory(volume);
    ASSERT_EQ(test::runCommand({"mount", "-t", "tmpfs", "-o", "size=8m,mode=0755", "tmpfs", volume.string()}).exitCode,
              0);
    // Lazily unmounts at scope exit, including when an assertion returns early.
    ScopeExit unmount([&] { test::runCommand({"umount", "-l", volume.string()}); });
    const fs::path team = volume / "team";
    fs::create_directory(team);
    constexpr gid_t kTeamGroup = 4242; // nobody is not in it
    // The team folder belongs to uid 65534 with group 4242, and is group-writable with
    // set-group-ID (02775).
    ASSERT_EQ(::chown(team.c_str(), test::kNobodyUid, kTeamGroup), 0);
    ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
    // Runs only the AsNobody test in a child process, passing it the folder through the variable.
    auto child = test::runTestAsNobody("StagedPublishIntoATeamFolderAsNobody.*", {{kTmpfsTeamVariable, team.string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // A skipped child also exits 0, so the summary must show that one test actually passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(StagedPublishIntoATeamFolderAsNobody, OnTmpfsAGroupThatCannotBeGivenLeavesTheUsersOwn)
{
    // Set only in the child run; in an ordinary run this test skips.
    const auto team = test::childVariable(kTmpfsTeamVariable);
    if (!team)
        GTEST_SKIP() << "run as uid 65534 by StagedPublishIntoATeamFolder";
    const fs::path folder = *team;
    const fs::path source = folder / "clip.mov";
    writeFile(source, "the encode");
    auto opened = openPublication(source, folder / "clip.mp4", FolderLink::follow);
    ASSERT_TRUE(opened);
    StagedCopyOptions options;
    // The staging folder goes straight into the team folder, made through the descriptor
    // openPublication holds.
    options.makeStagingFolder = [&]() -> SysResult<HeldFolder> { return HeldFolder::make(opened->folder.get(), ".staging"); };
    auto published = publishByStagedCopy(*opened, options);
    ASSERT_TRUE(published) << published.error().error.message();
    const struct stat st = statOf(folder / "clip.mp4");
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The copy keeps the child's own group rather than 4242, which the child may not hand out.
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_EQ(readFile(folder / "clip.mp4"), "the encode");
    // No staging folder is left beside the source and the copy.
    EXPECT_EQ(test::folderEntries(folder), (std::vector<std::string>{"clip.mov", "clip.mp4"}));
}

TEST_F(StagedPublish, EveryFailureLeavesNothingOfTheCopy)
{
    const fs::path target = destination / "clip.mp4";
    struct Case {
        const char* title;
        std::function<void(StagedCopyOptions&)> setUp;
        PublishFailure kind;
        int code;
        // Each case also names the failure kind and errno the publish must report.
        std::vector<std::string> left; // in the destination afterwards
    };
    const Case cases[] = {
        {"name taken", [&](StagedCopyOptions&) { writeFile(target, "theirs"); }, PublishFailure::nameTaken, EEXIST,
         {"clip.mp4"}},
        {"dangling link at the name", [&](StagedCopyOptions&) { fs::create_symlink(dir / "nowhere", target); },
         PublishFailure::nameTaken, EEXIST, {"clip.mp4"}},
        {"folder swapped before the rename",
         [&](StagedCopyOptions& o) {
             // Swaps the destination once the staged copy is flushed. The publish still holds the
             // old folder, now at moved, while the path names a new, empty one.
             o.afterStagedFlush = [&] {
                 fs::rename(destination, dir / "moved");
                 fs::create_directory(destination);
             };
         },
         PublishFailure::folderChanged, ESTALE, {}},
        {"cancelled", [&](StagedCopyOptions& o) { o.afterStagedFlush = [&o] { o.cancel.cancel(); }; },
         PublishFailure::cancelled, ECANCELED, {}},
        {"source changed", [&](StagedCopyOptions& o) {
             // Appends to the source once the staging folder exists, which the publish must report
             // as sourceChanged with EIO.
             o.onStagingFolder = [&](const HeldFolder&) { std::ofstream(source, std::ios::app) << "late bytes"; };
         },
         PublishFailure::sourceChanged, EIO, {}},
        {"rename refused",
         [&](StagedCopyOptions& o) {
             o.renameExclusive = [](int, const std::string&, int, const std::string&) -> SysResult<void> {
                 // The rename fails with EACCES; the staged copy must still go, leaving the
                 // destination empty.
                 return sysFailure("renameat2", EACCES);
             };
         },
         PublishFailure::system, EACCES, {}},
        {"name taken over right after the rename",
         [&](StagedCopyOptions& o) {
             o.renameExclusive = [&](int from, const std::string& fromName, int to, const std::string& toName) {
                 // The real rename runs, then the copy is moved aside and another file takes its
                 // name. The name no longer holds the copy, and both files are expected to remain.
                 auto renamed = renameNoReplaceAt(from, fromName, to, toName);
                 fs::rename(target, destination / "moved away.mp4");
                 writeFile(target, "theirs");
                 return renamed;
             };
         },
         PublishFailure::folderChanged, ESTALE, {"clip.mp4", "moved away.mp4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case starts from an empty destination, no moved folder and the original source,
        // since the source-changed case appends to it.
        fs::remove_all(destination);
        fs::remove_all(dir / "moved");
        fs::create_directory(destination);
        writeFile(source, contents);
        StagedCopyOptions options;
        // setUp may put something in the destination or hook the options before the publish runs.
        c.setUp(options);
        auto published = publish(target, options);
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().kind, c.kind);
        EXPECT_EQ(published.error().error.code, c.code);
        EXPECT_EQ(test::folderEntries(destination), c.left);
        // The swapped-out folder, where the case made one, must hold nothing of the copy either.
        if (fs::exists(dir / "moved")) {
            EXPECT_EQ(test::folderEntries(dir / "moved"), std::vector<std::string>{});
        }
        EXPECT_TRUE(fs::exists(source));
    }
}

TEST_F(StagedPublish, AStagingFolderOnAnotherDeviceIsRefused)
{
    const fs::path otherVolume = "/dev/shm";
    // /dev/shm serves as the second volume only when its device differs from the temporary
    // folder's.
    if (!fs::is_directory(otherVolume) || statOf(otherVolume).st_dev == statOf(dir.path()).st_dev)
        GTEST_SKIP() << "no second volume";
    std::string pattern = (otherVolume / "kestrova-staged-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path elsewhere = pattern;
    ScopeExit removeElsewhere([&] { fs::remove_all(elsewhere); });
    StagedCopyOptions options;
    options.makeStagingFolder = [&]() -> SysResult<HeldFolder> {
        auto parent = openAt(AT_FDCWD, elsewhere.string(), O_PATH | O_DIRECTORY);
        return HeldFolder::make(parent->get(), "staging");
    };
    auto published = publish(destination / "clip.mp4", options);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().kind, PublishFailure::otherDevice);
    // Neither the destination nor the other volume keeps anything of the copy.
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{});
    EXPECT_EQ(test::folderEntries(elsewhere), std::vector<std::string>{});
}

// A volume that fills up during the copy: the system's ENOSPC, and nothing of the copy stays
// to keep the volume full.
TEST_F(StagedPublish, AFullVolumeEndsTheCopyWithNothingLeft)
{
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a small volume needs root and a private mount namespace");
    const fs::path small = dir / "small";
    fs::create_directory(small);
    // A 1 MiB tmpfs cannot hold the 3 MiB source, so the copy into its default .staging folder
    // runs out of space part way.
    ASSERT_EQ(test::runCommand({"mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", small.string()}).exitCode, 0);
    ScopeExit unmount([&] { test::runCommand({"umount", "-l", small.string()}); });
    auto published = publish(small / "clip.mp4");
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().kind, PublishFailure::system);
    EXPECT_EQ(published.error().error.code, ENOSPC);
    // The partial staged copy and its staging folder are both gone.
    EXPECT_EQ(test::folderEntries(small), std::vector<std::string>{});
}

TEST_F(StagedPublish, OpensARegularSourceAndAFolderAsAllowed)
{
    // A link to the source and a link to the destination folder, used for the refusals below and
    // for the allowed publish at the end.
    fs::create_symlink(source, dir / "link.mov");
    fs::create_directory_symlink(destination, dir / "linked out");
    struct Case {
        const char* title;
        fs::path source;
        fs::path target;
        FolderLink link;
        PublishFailure kind;
        int code;
    };
    // A linked source gives ELOOP. A folder as source and a target named .. both give EINVAL, and
    // a missing folder gives ENOENT.
    const Case cases[] = {
        {"a linked source", dir / "link.mov", destination / "a.mp4", FolderLink::follow, PublishFailure::system, ELOOP},
        {"a folder as source", dir / "in", destination / "a.mp4", FolderLink::follow, PublishFailure::invalid, EINVAL},
        {"a missing folder", source, dir / "missing" / "a.mp4", FolderLink::follow, PublishFailure::system, ENOENT},
        {"a name leaving the folder", source, destination / "..", FolderLink::follow, PublishFailure::invalid, EINVAL},
        // O_NOFOLLOW with O_DIRECTORY: the link is not a folder.
        {"a linked folder refused", source, dir / "linked out" / "a.mp4", FolderLink::refuse, PublishFailure::system,
         ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto opened = openPublication(c.source, c.target, c.link);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, c.kind);
        EXPECT_EQ(opened.error().error.code, c.code);
    }
    // With FolderLink::follow, the same linked folder is accepted and the copy lands in the real
    // destination.
    ASSERT_TRUE(publish(dir / "linked out" / "a.mp4"));
    EXPECT_EQ(readFile(destination / "a.mp4"), contents);
}

// The share's road: the staged file already lies in the destination under a hidden name and
// only the rename runs, to the first free name, never over anything, and only a name that is
// then the staged file itself counts as published.
TEST(StagedPublishOnShare, RenamesTheStagedFileToTheFirstFreeNameAndChecksItIsOurs)
{
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        // Runs before the real rename; may take the name or stand something else there.
        std::function<void(const fs::path& folder, const std::string& to)> meanwhile;
        bool cancelled = false;
        std::optional<std::string> published;
        std::optional<PublishFailure> failure;
    };
    // With maximumClaims at 3, existing clip.mp4 and clip-2.mp4 lead to clip-3.mp4. A name taken
    // just before its rename is skipped the same way.
    const Case cases[] = {
        {"a free name", {}, {}, false, "clip.mp4", std::nullopt},
        {"taken names are skipped", {"clip.mp4", "clip-2.mp4"}, {}, false, "clip-3.mp4", std::nullopt},
        {"a name taken after the look is skipped too", {},
         [](const fs::path& folder, const std::string& to) {
             if (to == "clip.mp4")
                 writeFile(folder / to, "theirs");
         },
         false, "clip-2.mp4", std::nullopt},
        {"every claim finds its name taken", {"clip.mp4"},
         [](const fs::path& folder, const std::string& to) { writeFile(folder / to, "theirs"); }, false, std::nullopt,
         PublishFailure::noFreeName},
        {"cancelled", {}, {}, true, std::nullopt, PublishFailure::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The staged file already lies in the folder under a hidden name, so only its rename is
        // exercised.
        writeFile(dir / ".converting-staged", "ours");
        for (const auto& name : c.taken)
            writeFile(dir / name, "theirs");
        CancelToken cancel;
        if (c.cancelled)
            cancel.cancel();
        // Left empty unless the case must act just before each rename.
        ExclusiveRename rename;
        if (c.meanwhile)
            rename = [&](int fromFd, const std::string& from, int toFd, const std::string& to) {
                c.meanwhile(dir.path(), to);
                return renameNoReplaceAt(fromFd, from, toFd, to);
            };
        auto published = publishStagedOnShare({.folder = dir.path(),
                                               .stagedName = ".converting-staged",
                                               .candidate = [](std::int64_t n) {
                                                   // Claim 1 is clip.mp4 and each later claim n is
                                                   // clip-n.mp4, so claim 3 is clip-3.mp4.
                                                   return n == 1 ? std::string("clip.mp4")
                                                                 : "clip-" + std::to_string(n) + ".mp4";
                                               },
                                               .cancel = cancel,
                                               .renameExclusive = rename,
                                               .maximumClaims = 3});
        if (c.published) {
            ASSERT_TRUE(published) << published.error().error.code;
            EXPECT_EQ(*published, *c.published);
            EXPECT_EQ(readFile(dir / *c.published), "ours");
            EXPECT_FALSE(fs::exists(dir / ".converting-staged"));
        } else {
            ASSERT_FALSE(published);
            EXPECT_EQ(published.error().kind, *c.failure);
            // The staged file stays for the caller; nothing taken was touched.
            EXPECT_EQ(readFile(dir / ".converting-staged"), "ours");
        }
        // Names that were taken before the publish keep their content in every case.
        for (const auto& name : c.taken)
            EXPECT_EQ(readFile(dir / name), "theirs");
    }
}

// A share that renames but puts something else under the name (or loses the file) has not
// published it: the name is left to whatever has it.
TEST(StagedPublishOnShare, ANameThatIsNotTheStagedFileAfterTheRenameIsNotPublished)
{
    test::TempDir dir;
    writeFile(dir / ".converting-staged", "ours");
    // The rename moves the staged file to .elsewhere and puts another file under the asked name.
    // The check after the rename therefore finds something that is not the staged file.
    auto published = publishStagedOnShare(
        {.folder = dir.path(),
         .stagedName = ".converting-staged",
         .candidate = [](std::int64_t n) { return "clip-" + std::to_string(n) + ".mp4"; },
         .renameExclusive = [&](int fromFd, const std::string& from, int toFd, const std::string& to) {
             auto moved = renameNoReplaceAt(fromFd, from, toFd, ".elsewhere");
             writeFile(dir / to, "another");
             return moved;
         }});
    ASSERT_FALSE(published);
    // Reported as folderChanged with ESTALE, and the other file under clip-1.mp4 is left as it is.
    EXPECT_EQ(published.error().kind, PublishFailure::folderChanged);
    EXPECT_EQ(published.error().error.code, ESTALE);
    EXPECT_EQ(readFile(dir / "clip-1.mp4"), "another");
}

} // namespace
} // namespace kestrova::base
