/*
 * Tests the work-folder layer: choosing a work root from TMPDIR, XDG_CACHE_HOME, HOME and
 * XDG_RUNTIME_DIR, creating owner-only folders without ACLs, the refusal texts and log lines, and
 * the sweeps that remove stale work folders, partial outputs and other leftovers. Fixtures build
 * real folders with chosen modes, owners, ACLs and timestamps; cases that need root (changing
 * owners, mounting drives) skip or report themselves unavailable otherwise. Ages are set with
 * setAge against one `now` captured per test, so thresholds can be hit to the exact second.
 * AccessRules reruns one test as uid 65534 in a child process to see the rules from an
 * unprivileged user's side.
 */
#include "converter_engine/work_folders.h"

#include "converter_engine/destination_checks.h"
#include "converter_engine/made_folder_records.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/safe_folder.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/log/logger.h"
#include "kestrova_base/scope_exit.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/process_log.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::runCommand;
using test::TempDir;
using test::writeFile;

// True when either ACL read fails or either read reports an ACL, and also when the path cannot be
// opened, so any failure makes an EXPECT_FALSE on it fail rather than pass.
bool hasAnyAcl(const fs::path& path)
{
    // O_PATH opens the folder without needing read permission on it.
    auto fd = base::openAt(AT_FDCWD, path.string(), O_PATH);
    if (!fd)
        return true;
    auto access = base::readAcl(fd->get(), base::AclKind::access);
    auto defaults = base::readAcl(fd->get(), base::AclKind::defaults);
    return !access || !defaults || *access || *defaults;
}

using EngineLog = test::ProcessLog;

// Permission bits including setuid, setgid and sticky, taken with lstat so a link reports its own
// mode; if lstat fails the zeroed struct gives 0.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Sets both access and modification time to `now - age` at nanosecond precision, on a link itself
// rather than its target. An age of 21600 seconds puts the entry exactly six hours before now. The
// ASSERT inside only ends setAge, not the calling test.
void setAge(const fs::path& path, SweepTime now, std::chrono::seconds age)
{
    auto when = now - age;
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec times[2];
    // Splits the nanosecond count into whole seconds and the remainder, e.g.
    // 1'700'000'000'500'000'000 ns gives 1'700'000'000 s and 500'000'000 ns.
    times[0].tv_sec = times[1].tv_sec = since / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = since % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Restores the process umask when a test changed it.
struct UmaskScope {
    // umask returns the mask it replaces; the destructor puts it back.
    explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous); }
    mode_t previous;
};

TEST(WorkRoot, TakesTmpdirOnlyWhenItIsOursAndSafe)
{
    TempDir dir;
    const fs::path cache = dir / "cache";
    // Where the root lands when TMPDIR is refused.
    const fs::path fallback = cache / "kestrova" / "work";
    fs::create_directories(dir / "mine");
    writeFile(dir / "a-file", "x");
    fs::create_directories(dir / "shared");
    ::chmod((dir / "shared").c_str(), 01777);
    fs::create_directories(dir / "theirs");
    // Giving the folder to uid 65534 needs the right to change owners; the assertion fails without
    // it.
    ASSERT_EQ(::chown((dir / "theirs").c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    fs::create_directory_symlink(dir / "mine", dir / "link-to-mine");
    fs::create_directory_symlink(dir / "shared", dir / "link-to-shared");

    struct Case {
        const char* what;
        std::optional<std::string> tmpdir;
        fs::path expected;
    };
    // Only an absolute TMPDIR naming an existing folder of ours that others cannot change is
    // taken, and a link to one comes back as the link path, not its target; a link to the shared
    // folder is refused like the folder.
    const Case cases[] = {
        {"unset", std::nullopt, fallback},
        {"relative", "mine", fallback},
        {"empty", "", fallback},
        {"a file", (dir / "a-file").string(), fallback},
        {"missing", (dir / "missing").string(), fallback},
        {"world-writable", (dir / "shared").string(), fallback},
        {"another owner", (dir / "theirs").string(), fallback},
        {"a link to a safe folder of ours", (dir / "link-to-mine").string(), dir / "link-to-mine"},
        {"a link to a shared folder", (dir / "link-to-shared").string(), fallback},
        {"a safe folder of ours", (dir / "mine").string(), dir / "mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // HOME names a folder that does not exist; XDG_CACHE_HOME supplies the fallback in every
        // case.
        base::EnvironmentMap environment{{"XDG_CACHE_HOME", cache.string()}, {"HOME", (dir / "home").string()}};
        if (c.tmpdir)
            environment["TMPDIR"] = *c.tmpdir;
        EXPECT_EQ(resolveWorkRootFromEnvironment(environment), c.expected);
    }
    // Resolving created the fallback folder, owner-only.
    EXPECT_TRUE(fs::is_directory(fallback));
    EXPECT_EQ(modeOf(fallback), 0700u);

    // A relative XDG_CACHE_HOME does not count; HOME's .cache does.
    EXPECT_EQ(userWorkRoot({{"XDG_CACHE_HOME", "cache"}, {"HOME", (dir / "home").string()}}),
              dir / "home" / ".cache" / "kestrova" / "work");
}

// HOME under root's sticky /tmp, as in containers, kiosk accounts and CI: nobody else can remove
// or replace a folder of ours in it, so below it is private; the shared folder itself is not.
TEST(WorkRoot, AHomeUnderRootsStickyFolderServes)
{
    struct stat tmp {};
    // The test needs /tmp to be root's, sticky and writable by all.
    if (::stat("/tmp", &tmp) != 0 || tmp.st_uid != 0 || (tmp.st_mode & S_ISVTX) == 0 || (tmp.st_mode & 0002) == 0)
        GTEST_SKIP() << "/tmp is not root's shared sticky folder here";
    char pattern[] = "/tmp/kestrova-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    // Removes the made home folder whatever the outcome.
    base::ScopeExit removeHome([&] { fs::remove_all(home); });

    // /tmp itself is refused, while a folder of ours directly in it is accepted.
    EXPECT_FALSE(base::isSafeDirectory("/tmp"));
    EXPECT_TRUE(base::isSafeDirectory(home));
    // With only HOME set, the root is HOME/.cache/kestrova/work.
    const fs::path root = resolveWorkRootFromEnvironment({{"HOME", home.string()}});
    EXPECT_EQ(root, home / ".cache" / "kestrova" / "work");
    auto made = makeWorkDirectory(root);
    ASSERT_TRUE(made) << made.error().message();
    // Creating directly in the home under /tmp also works.
    EXPECT_TRUE(base::createPrivateDirectory(home / "staging"));
}

// A cache folder others could change is refused: the session's runtime folder serves instead,
// and without one the refusal names the folder at fault.
TEST(WorkRoot, FallsBackToTheRuntimeFolderOrSaysWhichFolderWasRefused)
{
    TempDir dir;
    fs::create_directories(dir / "shared" / "cache");
    ::chmod((dir / "shared").c_str(), 0777);
    fs::create_directories(dir / "runtime");
    ::chmod((dir / "runtime").c_str(), 0700);
    const fs::path refusedRoot = dir / "shared" / "cache" / "kestrova" / "work";

    base::EnvironmentMap environment{{"XDG_CACHE_HOME", (dir / "shared" / "cache").string()},
                            {"XDG_RUNTIME_DIR", (dir / "runtime").string()}};
    // The refused cache root is replaced by one under the runtime folder, made owner-only.
    EXPECT_EQ(resolveWorkRootFromEnvironment(environment), dir / "runtime" / "kestrova" / "work");
    EXPECT_EQ(modeOf(dir / "runtime" / "kestrova" / "work"), 0700u);

    environment.erase("XDG_RUNTIME_DIR");
    // Without a runtime folder, resolving still returns the refused root; it is making the work
    // folder that fails.
    EXPECT_EQ(resolveWorkRootFromEnvironment(environment), refusedRoot);
    auto made = makeWorkDirectory(refusedRoot);
    ASSERT_FALSE(made);
    // The text names the refused root and the ancestor at fault, then lists every possible cause.
    EXPECT_EQ(unsafeFolderText(refusedRoot),
              refusedRoot.string() + " was refused as a private work folder: " + (dir / "shared").string()
                  + ", above it, is missing, belongs to another user, can be changed by other users, or lies on a "
                    "drive without Linux permissions.");
    // No text for a folder that passes.
    EXPECT_EQ(unsafeFolderText(dir / "runtime"), std::nullopt);
}

// A home drive that filled up or turned read-only before the work root was first made: the
// refusal names that drive and its cause, not the ways a folder can be unsafe.
TEST(WorkRoot, ARootThatCouldNotBeMadeNamesItsFullOrReadOnlyDrive)
{
    // Mounting needs root, and a private mount namespace keeps the test mount out of the rest of
    // the system.
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a drive of its own needs root and a private mount namespace");
    TempDir dir;
    const fs::path drive = dir / "home";
    fs::create_directory(drive);
    // A 1 MiB tmpfs, owner-only, so only space and writability can make the root fail.
    ASSERT_EQ(runCommand({"mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", drive.string()}).exitCode, 0);
    // Lazy unmount so a busy mount still goes at scope end.
    base::ScopeExit unmount([&] { runCommand({"umount", "-l", drive.string()}); });
    const fs::path root = drive / "cache" / "kestrova" / "work";
    // Takes up the drive's space, leaving the number of bytes given, here 0.
    const fs::path filler = test::fillVolumeLeaving(drive, 0);
    // The missing root cannot be made for lack of space, and the text says so instead of the usual
    // list of causes.
    EXPECT_EQ(unsafeFolderText(root), "The disk is full: there is no space left in " + drive.string() + ".");
    // The filler must be removed before the remount: nothing can be deleted once the drive is
    // read-only.
    fs::remove(filler);
    ASSERT_EQ(runCommand({"mount", "-o", "remount,ro", drive.string()}).exitCode, 0);
    EXPECT_EQ(unsafeFolderText(root), "The drive is read-only: nothing can be written in " + drive.string() + ".");
    // A drive with room: the folder is only missing.
    ASSERT_EQ(runCommand({"mount", "-o", "remount,rw", drive.string()}).exitCode, 0);
    EXPECT_TRUE(unsafeFolderText(root)->ends_with("is missing, belongs to another user, can be changed by other users, "
                                                  "or lies on a drive without Linux permissions."));
}

TEST(PrivateDirectory, EndsOwnerOnlyWithoutAclWhateverTheUmaskOrInheritedEntries)
{
    TempDir dir;
    fs::create_directories(dir / "inherits");
    // Default entries for uid and gid 65534 would be copied onto every folder made inside.
    auto acl = runCommand({"setfacl", "-d", "-m", "u:65534:rwx,g:65534:rwx", (dir / "inherits").string()});
    if (acl.exitCode != 0)
        GTEST_SKIP() << "setfacl unavailable: " << acl.output;
    ASSERT_TRUE(hasAnyAcl(dir / "inherits"));

    // Umasks of 0, 077 and 022 must all end at 0700.
    for (mode_t mask : {mode_t(0), mode_t(077), mode_t(022)}) {
        SCOPED_TRACE(mask);
        UmaskScope scope(mask);
        // Both under a plain parent and under one with inherited ACL entries.
        for (const fs::path& parent : {dir.path(), dir / "inherits"}) {
            fs::path folder = parent / ("private-" + std::to_string(mask));
            ASSERT_TRUE(base::createPrivateDirectory(folder)) << folder;
            EXPECT_EQ(modeOf(folder), 0700u);
            EXPECT_FALSE(hasAnyAcl(folder));
        }
    }
    // private-0 already exists from the first pass under dir; a second create fails with EEXIST
    // instead of taking the existing folder.
    auto again = base::createPrivateDirectory(dir / "private-0");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
}

TEST(PrivateDirectory, RefusesUnsafeParents)
{
    TempDir dir;
    fs::create_directories(dir / "group-writable");
    ::chmod((dir / "group-writable").c_str(), 0775);
    fs::create_directories(dir / "sticky-shared");
    ::chmod((dir / "sticky-shared").c_str(), 01777);
    // deeper has no ACL of its own; it is refused because its parent has one.
    fs::create_directories(dir / "acl-writer" / "deeper");
    auto acl = runCommand({"setfacl", "-m", "u:65534:rwx", (dir / "acl-writer").string()});
    if (acl.exitCode != 0)
        GTEST_SKIP() << "setfacl unavailable: " << acl.output;
    // The mode shows no group write; only the named entry grants it.
    ::chmod((dir / "acl-writer").c_str(), 0755);
    fs::create_directories(dir / "reader-acl");
    // A read-only entry for another user is no reason to refuse.
    runCommand({"setfacl", "-m", "u:65534:r-x", (dir / "reader-acl").string()});

    EXPECT_TRUE(base::isSafeDirectory(dir.path()));
    EXPECT_TRUE(base::isSafeDirectory(dir / "reader-acl"));
    // The refusal's text lists every possible reason; the log names the folder and the one that applied.
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "group-writable", (dir / "group-writable").string() + " has mode 0775, writable by other users"},
        {dir / "sticky-shared", (dir / "sticky-shared").string() + " has mode 1777, writable by other users"},
        {dir / "acl-writer",
         (dir / "acl-writer").string() + " has an ACL entry that lets another user or group write"},
        {dir / "acl-writer" / "deeper",
         (dir / "acl-writer").string() + " has an ACL entry that lets another user or group write"},
        {dir / "missing", (dir / "missing").string() + " is missing (No such file or directory)"},
    };
    // For each parent the check fails, creating a folder below it fails with EACCES and leaves
    // nothing, and unsafeFolderText logs one line naming the parent and the single cause that
    // applied, for deeper the ancestor acl-writer.
    for (const auto& [parent, problem] : cases) {
        SCOPED_TRACE(parent);
        EXPECT_FALSE(base::isSafeDirectory(parent));
        auto made = base::createPrivateDirectory(parent / "work");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code, EACCES);
        EXPECT_FALSE(fs::exists(parent / "work"));
        EngineLog log;
        EXPECT_TRUE(unsafeFolderText(parent));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"private work folder refused: " + parent.string() + ": " + problem});
    }
    // A relative path is always refused.
    EXPECT_FALSE(base::isSafeDirectory("relative/path"));
}

TEST(PrivateDirectory, RefusesAFatVolume)
{
    TempDir dir;
    // A vfat image whose mount options make everything look root-owned and owner-only; it must
    // still be refused for lacking Linux permissions.
    test::LoopMount fat(dir / "fat.img", dir / "fat", 40, {"mkfs.vfat"}, "uid=0,gid=0,umask=077");
    KESTROVA_REQUIRE_MOUNT(fat);
    EXPECT_FALSE(base::isSafeDirectory(dir / "fat"));
    auto made = base::createPrivateDirectory(dir / "fat" / "work");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, EACCES);
    EngineLog log;
    EXPECT_TRUE(unsafeFolderText(dir / "fat"));
    // The log names the vfat drive as the cause.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"private work folder refused: " + (dir / "fat").string() + ": "
                                                       + (dir / "fat").string()
                                                       + " is on a vfat drive without Linux permissions"});
}

TEST(PrivateDirectory, RemovesOnlyTheFolderItMadeWhenACheckFails)
{
    TempDir dir;
    struct Case {
        const char* what;
        base::PrivateDirectoryOperations operations;
        int code;
    };
    // Opening the new folder fails with EMFILE, and that code passes through.
    base::PrivateDirectoryOperations failingOpen;
    failingOpen.openDirectory = [](const std::string&) {
        errno = EMFILE;
        return -1;
    };
    base::PrivateDirectoryOperations otherInode;
    // Reports an inode one higher than the real one, so the opened descriptor seems not to be the
    // folder just made, giving EACCES.
    otherInode.statDescriptor = [](int fd, struct stat& st) {
        int rc = ::fstat(fd, &st);
        st.st_ino += 1;
        return rc;
    };
    base::PrivateDirectoryOperations aclStays;
    // ACL clearing that fails gives EACCES.
    aclStays.clearACL = [](int) { return false; };
    const Case cases[] = {
        {"open fails", failingOpen, EMFILE},
        {"descriptor is another folder", otherInode, EACCES},
        {"ACL cannot be cleared", aclStays, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = base::createPrivateDirectory(dir / "work", c.operations);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code, c.code);
        // Each failure removes the folder it made, which also lets the next case reuse the same
        // path.
        EXPECT_FALSE(fs::exists(dir / "work"));
    }
    // A folder that gained an entry meanwhile is left alone.
    base::PrivateDirectoryOperations addsEntry;
    // Puts a file into the new folder before failing, so the cleanup finds it not empty and keeps
    // it and its content.
    addsEntry.clearACL = [&](int) {
        writeFile(dir / "work" / "someone", "x");
        return false;
    };
    EXPECT_FALSE(base::createPrivateDirectory(dir / "work", addsEntry));
    EXPECT_TRUE(fs::exists(dir / "work" / "someone"));
}

TEST(PrivateDirectory, WorkFoldersGetFreshNames)
{
    TempDir dir;
    auto first = makeWorkDirectory(dir.path());
    auto second = makeWorkDirectory(dir.path());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    std::string name = first->filename().string();
    // "kestrova-work-" is 14 characters, followed by 8 uppercase hex digits: 22 in all.
    ASSERT_EQ(name.size(), 22u);
    EXPECT_TRUE(name.starts_with("kestrova-work-"));
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 14), std::string::npos);
    EXPECT_EQ(modeOf(*first), 0700u);
}

TEST(Sweeps, WorkFoldersByNameAndNewestEntry)
{
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* name;
        bool folder;
        std::chrono::seconds age;
        bool removed;
    };
    using std::chrono::hours;
    using std::chrono::seconds;
    // Exactly 21600 seconds old is removed and 21599 kept, so the limit is inclusive; lowercase
    // hex in the first name still matches. Seven or nine digits, a non-hex G and a plain file of a
    // matching name are kept at any age.
    const Case cases[] = {
        {"kestrova-work-0A1b2C3d", true, seconds(21600), true},
        {"kestrova-work-0A1B2C3E", true, seconds(21599), false},
        {"kestrova-work-0A1B2C3", true, hours(9), false},
        {"kestrova-work-0A1B2C3D4", true, hours(9), false},
        {"kestrova-work-0A1B2C3G", true, hours(9), false},
        {"kestrova-work-0A1B2C3F", false, hours(9), false},
    };
    for (const auto& c : cases) {
        if (c.folder) {
            fs::create_directory(dir / c.name);
            writeFile(dir / c.name / "partial", "x");
            // Both the entry inside and the folder get the same age, so the newest time in the
            // folder equals the case's age.
            setAge(dir / c.name / "partial", now, c.age);
        } else {
            writeFile(dir / c.name, "x");
        }
        setAge(dir / c.name, now, c.age);
    }
    // 7 hours old itself, but changed an hour ago inside.
    fs::create_directory(dir / "kestrova-work-AAAAAAAA");
    writeFile(dir / "kestrova-work-AAAAAAAA" / "recent", "x");
    setAge(dir / "kestrova-work-AAAAAAAA" / "recent", now, hours(1));
    setAge(dir / "kestrova-work-AAAAAAAA", now, hours(7));
    // A link named like a work folder is never followed into.
    fs::create_directory(dir / "elsewhere");
    writeFile(dir / "elsewhere" / "keep", "x");
    fs::create_directory_symlink(dir / "elsewhere", dir / "kestrova-work-BBBBBBBB");
    setAge(dir / "kestrova-work-BBBBBBBB", now, hours(9));

    // Only the first case goes.
    EXPECT_EQ(removeStaleWorkDirectories(dir.path(), now, 21600), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
    }
    EXPECT_TRUE(fs::exists(dir / "kestrova-work-AAAAAAAA"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep"));
    // A missing root sweeps nothing and returns 0.
    EXPECT_EQ(removeStaleWorkDirectories(dir / "missing", now, 0), 0);
}

TEST(Sweeps, ARecordedOwnerDecidesWhateverTheAge)
{
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    using std::chrono::hours;
    using std::chrono::seconds;
    struct Case {
        const char* name;
        bool ownerAlive;
        std::chrono::seconds age;
        bool removed;
    };
    const Case cases[] = {
        {"kestrova-work-00000001", true, hours(48), false},  // a live run, however old
        {"kestrova-work-00000002", false, seconds(0), true}, // a dead run, however new
    };
    std::vector<base::UniqueFd> locks;
    for (const Case& c : cases) {
        fs::create_directory(dir / c.name);
        // Claiming writes an .owner entry in the folder and returns a descriptor; while the
        // descriptor stays open, the run counts as alive.
        auto lock = base::claimFolderOwnership(dir / c.name);
        ASSERT_TRUE(lock) << lock.error().message();
        writeFile(dir / c.name / ".converting-00000000-clip.mp4", "x");
        // The dead case's lock is dropped at the end of this iteration, as if its run had ended.
        if (c.ownerAlive)
            locks.push_back(std::move(*lock));
        // Every entry, the .owner file included, gets the case's age.
        for (const std::string& entry : folderEntries(dir / c.name))
            setAge(dir / c.name / entry, now, c.age);
        setAge(dir / c.name, now, c.age);
    }
    EXPECT_EQ(folderEntries(dir / cases[0].name),
              (std::vector<std::string>{".converting-00000000-clip.mp4", ".owner"}));

    // The live folder stays at 48 hours past the limit, the dead one goes at age zero.
    EXPECT_EQ(removeStaleWorkDirectories(dir.path(), now, 21600), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
    }
    // Once the live run ends, its folder goes at the next sweep.
    locks.clear();
    EXPECT_EQ(removeStaleWorkDirectories(dir.path(), now, 21600), 1);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});
}

// In a folder others may write in, anyone can make a folder or file of our names: only our own
// files go, and folders only with proof that a run of ours made them.
TEST(Sweeps, OnlyOurOwnLeftoversGo)
{
    // Giving the leftovers to uid 65534 needs root.
    if (!test::runningAsRoot())
        KESTROVA_ROOT_CASE_UNAVAILABLE("another user's leftovers need root");
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    const fs::path staging = dir / ".kestrova-staging-0000abcd";
    const fs::path frames = dir / ".converting-0000abcd-frames";
    const fs::path partial = dir / ".converting-0000abcd-clip.mp4";
    fs::create_directory(staging);
    writeFile(staging / "kept", "theirs");
    fs::create_directory(frames);
    writeFile(frames / "000001.jpg", "theirs");
    writeFile(partial, "theirs");
    // Every item belongs to uid 65534 and is 48 hours old, well past any age limit, so only
    // ownership can keep them.
    for (const fs::path& path : {staging / "kept", staging, frames / "000001.jpg", frames, partial}) {
        ASSERT_EQ(::lchown(path.c_str(), test::kNobodyUid, test::kNobodyGid), 0);
        setAge(path, now, std::chrono::hours(48));
    }
    auto folder = base::openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    // Neither sweep removes anything: the partial file is not ours and the folders carry no proof
    // that a run of ours made them.
    EXPECT_EQ(sweepProvenLeftovers(dir.path(), folder->get(), now), 0);
    EXPECT_EQ(removeStalePartialOutputs(dir.path(), now, 600), 0);
    EXPECT_EQ(folderEntries(staging), std::vector<std::string>{"kept"});
    EXPECT_EQ(folderEntries(frames), std::vector<std::string>{"000001.jpg"});
    EXPECT_TRUE(fs::exists(partial));
}

TEST(Sweeps, PartialFilesAtTheExactAge)
{
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* name;
        enum { file, folder, link } kind;
        std::chrono::seconds age;
        bool removed;
    };
    using std::chrono::seconds;
    // 600 seconds is removed and 599 kept, so the limit is inclusive; a time 60 seconds in the
    // future is kept. A missing dash, a non-hex X, a folder and a link are kept even when older
    // than the limit.
    const Case cases[] = {
        {".converting-0123abcd-clip.mp4", Case::file, seconds(600), true},
        {".converting-0123ABCE-clip.mp4", Case::file, seconds(599), false},
        {".converting-0123ABCF-clip.mp4", Case::file, seconds(-60), false},
        {".converting-0123ABCDclip.mp4", Case::file, seconds(900), false},
        {".converting-0123ABCX-clip.mp4", Case::file, seconds(900), false},
        {".converting-0123ABC0-folder", Case::folder, seconds(900), false},
        {".converting-0123ABC1-link", Case::link, seconds(900), false},
    };
    fs::create_directory(dir / "elsewhere");
    writeFile(dir / "elsewhere" / "target.mp4", "keep");
    for (const auto& c : cases) {
        if (c.kind == Case::file)
            writeFile(dir / c.name, "x");
        else if (c.kind == Case::folder)
            fs::create_directory(dir / c.name);
        else
            fs::create_symlink(dir / "elsewhere" / "target.mp4", dir / c.name);
        setAge(dir / c.name, now, c.age);
    }
    EXPECT_EQ(removeStalePartialOutputs(dir.path(), now, 600), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status so the link case is judged by the link itself, not by its target.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed);
    }
    // The link's target is untouched.
    EXPECT_EQ(test::readFile(dir / "elsewhere" / "target.mp4"), "keep");
}

TEST(Sweeps, FrameExportFileNames)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // Accepted: frames.json, contact-sheet.jpg, contact-sheet-<digits>.jpg, exactly six digits
    // with .jpg or .png, and frame-<three digits>-<digits>.<three digits>s with .jpg or .png.
    // Anything else, including a trailing .tmp, a hidden file or an empty name, is refused.
    const Case cases[] = {
        {"frames.json", true},          {"contact-sheet.jpg", true},       {"contact-sheet-12.jpg", true},
        {"contact-sheet-.jpg", false},  {"contact-sheet.png", false},      {"000123.jpg", true},
        {"000123.png", true},           {"00123.jpg", false},              {"0001234.jpg", false},
        {"frame-001-12.345s.jpg", true}, {"frame-001-0.000s.png", true},   {"frame-01-12.345s.jpg", false},
        {"frame-001-.345s.jpg", false}, {"frame-001-12.34s.jpg", false},   {"frame-001-12.345.jpg", false},
        {"frames.json.tmp", false},     {".DS_Store", false},              {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isFrameExportFileName(c.name), c.accepted);
    }
}

// As uid 65534: what another user's and root's folders mean to an unprivileged user.
TEST(AccessRulesAsNobody, Child)
{
    // Set only when AccessRules.AsUnprivilegedUser starts this test as a child.
    auto base = test::childVariable("KESTROVA_NOBODY_BASE");
    if (!base)
        GTEST_SKIP() << "runs only inside AccessRules.AsUnprivilegedUser";
    const fs::path dir = *base;
    ASSERT_EQ(::geteuid(), test::kNobodyUid);
    // mine is ours and roots is root's, so both pass; others belongs to uid 4242, and
    // mine-under-others is refused through its link's target folder inside others, though the link
    // and that folder are ours.
    EXPECT_TRUE(base::isSafeDirectory(dir / "mine"));
    EXPECT_TRUE(base::isSafeDirectory(dir / "roots"));
    EXPECT_FALSE(base::isSafeDirectory(dir / "others"));
    EXPECT_FALSE(base::isSafeDirectory(dir / "mine-under-others"));

    base::EnvironmentMap environment{{"XDG_CACHE_HOME", (dir / "mine" / "cache").string()}};
    // roots passes the check but is not ours, so TMPDIR there is not taken and the cache root is
    // used.
    environment["TMPDIR"] = (dir / "roots").string();
    EXPECT_EQ(resolveWorkRootFromEnvironment(environment), dir / "mine" / "cache" / "kestrova" / "work");
    environment["TMPDIR"] = (dir / "mine").string();
    EXPECT_EQ(resolveWorkRootFromEnvironment(environment), dir / "mine");

    EXPECT_TRUE(base::createPrivateDirectory(dir / "mine" / "work"));
    // Passing the check is not enough to create in roots: uid 65534 cannot write there.
    auto underRoot = base::createPrivateDirectory(dir / "roots" / "work");
    ASSERT_FALSE(underRoot);
    EXPECT_EQ(underRoot.error().code, EACCES);

    // Writing into roots is refused as a preflight job failure naming the folder.
    auto notWritable = checkDestination(dir / "roots", false);
    ASSERT_FALSE(notWritable);
    EXPECT_EQ(notWritable.error(), (JobFailure{"preflight", std::nullopt,
                                               "Destination folder is not writable: " + (dir / "roots").string(),
                                               false}));
    EXPECT_TRUE(checkDestination(dir / "mine", false));
}

TEST(AccessRules, AsUnprivilegedUser)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root to prepare folders of several owners";
    // Reachable by other users, so the child can get into it.
    TempDir dir(TempDir::Reach::otherUsers);
    // 0755 lets uid 65534 enter the folder but not write in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const char* name : {"mine", "roots", "others"})
        fs::create_directory(dir / name);
    fs::create_directory(dir / "others" / "mine-under-others");
    ASSERT_EQ(::chown((dir / "mine").c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    ASSERT_EQ(::chmod((dir / "mine").c_str(), 0700), 0);
    // A uid other than root and 65534.
    ASSERT_EQ(::chown((dir / "others").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chown((dir / "others" / "mine-under-others").c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    // A link owned by uid 65534, pointing at its folder inside the other user's.
    fs::create_directory_symlink(dir / "others" / "mine-under-others", dir / "mine-under-others");
    ASSERT_EQ(::lchown((dir / "mine-under-others").c_str(), test::kNobodyUid, test::kNobodyGid), 0);

    // Reruns the Child test as uid 65534 with the base folder in its environment.
    auto child = test::runTestAsNobody("AccessRulesAsNobody.Child", {{"KESTROVA_NOBODY_BASE", dir.path().string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Exit status 0 alone would also pass if the child skipped; the PASSED line for one test shows
    // it really ran.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

} // namespace
} // namespace kestrova::engine
