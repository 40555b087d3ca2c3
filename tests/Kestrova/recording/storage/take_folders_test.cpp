// Take folders on real folders: the recovery root is made private or refused as it stands,
// unsafe ancestors are refused, new take folders are private, and leases exclude every other
// holder, in this process or another, without waiting.
#include "Kestrova/recording/storage/folder_safety.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "tests/Kestrova/recording/storage/storage_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::app::recording_folders {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using test::TempDir;

TEST(RecoveryRoot, IsCreatedPrivateWithItsMissingParents)
{
    TempDir dir;
    // A zero mask means the 0700 checked below comes from ensurePrivateRoot itself, not from the
    // process's mask.
    ScopedUmask mask(0);
    const fs::path root = dir / "data" / "kestrova" / "Recording Recovery";
    ASSERT_TRUE(ensurePrivateRoot(root));
    EXPECT_EQ(permissionsOf(root), 0700u);
    // The missing parent is made private as well, not only the root.
    EXPECT_EQ(permissionsOf(root.parent_path()), 0700u);
    // An empty result from aclOf means no ACL of that kind was found on the fresh folder.
    EXPECT_FALSE(aclOf(root, base::AclKind::access));
    EXPECT_FALSE(aclOf(root, base::AclKind::defaults));
    // A second call finds it private and keeps it.
    EXPECT_TRUE(ensurePrivateRoot(root));
}

// An existing root that is not private already is refused as it stands, never repaired.
TEST(RecoveryRoot, AnExistingRootThatIsNotPrivateIsRefusedAndLeftAlone)
{
    // Each case describes one existing root: its mode and any access or default ACL set on it
    // before the check.
    struct Case {
        const char* name;
        mode_t mode;
        std::optional<base::Acl> access;
        std::optional<base::Acl> defaults;
    };
    const Case cases[] = {
        {"0755", 0755, std::nullopt, std::nullopt},
        {"0700 with a reader in its ACL", 0700, readerAccessAcl(0700), std::nullopt},
        {"0700 with a default ACL", 0700, std::nullopt, sharedDefaultAcl()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir / "root";
        fs::create_directory(root);
        ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
        if (c.access) {
            ASSERT_TRUE(setAcl(root, base::AclKind::access, *c.access));
        }
        if (c.defaults) {
            ASSERT_TRUE(setAcl(root, base::AclKind::defaults, *c.defaults));
        }
        // Captured after the ACLs are set, because setting an access ACL moves its mask into the
        // group bits. In the reader case, the mask of 4 turns 0700 into 0740.
        const mode_t before = permissionsOf(root);

        // Both entry points refuse. The checks after them show that nothing was chmodded, stripped
        // of its ACLs or created inside.
        EXPECT_EQ(errnoOf(ensurePrivateRoot(root)), EACCES);
        EXPECT_EQ(errnoOf(makeTakeFolder(root)), EACCES);
        EXPECT_EQ(permissionsOf(root), before);
        EXPECT_EQ(aclOf(root, base::AclKind::access), c.access);
        EXPECT_EQ(aclOf(root, base::AclKind::defaults), c.defaults);
        EXPECT_EQ(test::folderEntries(root), std::vector<std::string>{});
    }
}

TEST(RecoveryRoot, AnUnsafeAncestorIsRefused)
{
    struct Case {
        const char* name;
        mode_t mode;
        std::optional<base::Acl> defaults;
    };
    // Each case spoils only the top folder, two levels above the root. The refusal therefore shows
    // that the whole chain of ancestors is checked, not just the parent.
    const Case cases[] = {
        {"group-writable", 0775, std::nullopt},
        {"world-writable", 0757, std::nullopt},
        {"sticky and world-writable, like /tmp", 01777, std::nullopt},
        {"with a default ACL", 0755, sharedDefaultAcl()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path shared = dir / "shared";
        fs::create_directories(shared / "home" / "data");
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        if (c.defaults) {
            ASSERT_TRUE(setAcl(shared, base::AclKind::defaults, *c.defaults));
        }
        const fs::path root = shared / "home" / "data" / "root";
        EXPECT_EQ(errnoOf(ensurePrivateRoot(root)), EACCES);
        // The refusal comes before anything is made, so no partial root or parent is left behind.
        EXPECT_FALSE(fs::exists(root));
        // checkAncestry on its own refuses the same chain, starting from a folder below the bad
        // one.
        EXPECT_EQ(errnoOf(checkAncestry(shared / "home")), EACCES);
    }
}

// The walk follows the given path; the resolved one is checked as well, so a link cannot
// lead the root into a folder that others can write.
TEST(RecoveryRoot, AParentReachedThroughALinkIsCheckedWhereItLeads)
{
    TempDir dir;
    fs::create_directories(dir / "open" / "inner");
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    fs::create_directory_symlink(dir / "open" / "inner", dir / "link");
    // checkAncestry passes here. ensurePrivateRoot, below, refuses because the folder the link
    // leads into sits inside the 0777 one.
    EXPECT_TRUE(checkAncestry(dir / "link"));
    EXPECT_EQ(errnoOf(ensurePrivateRoot(dir / "link" / "root")), EACCES);
    // Nothing is created at the link's target either.
    EXPECT_FALSE(fs::exists(dir / "open" / "inner" / "root"));
}

TEST(TakeFolder, IsANewPrivateFolderWithoutACLWhateverTheMask)
{
    // Under a mask of 0, 022 or 077, the take folder must come out as exactly 0700.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        ScopedUmask scoped(mask);
        const fs::path root = dir / "root";
        auto first = makeTakeFolder(root);
        auto second = makeTakeFolder(root);
        ASSERT_TRUE(first && second);
        // Two calls under the same root give two distinct folders.
        EXPECT_NE(*first, *second);
        EXPECT_EQ(first->parent_path(), root);
        EXPECT_TRUE(first->filename().string().starts_with(kTakeFolderPrefix));
        EXPECT_EQ(first->filename().string().size(), kTakeFolderPrefix.size() + 36);
        EXPECT_EQ(permissionsOf(*first), 0700u);
        EXPECT_FALSE(aclOf(*first, base::AclKind::access));
        EXPECT_FALSE(aclOf(*first, base::AclKind::defaults));
        EXPECT_EQ(test::folderEntries(*first), std::vector<std::string>{});
        // A fresh folder passes the same check that later users of the take rely on.
        EXPECT_TRUE(verifyTakeFolder(*first));
    }
}

TEST(TakeFolder, VerifyRefusesALinkAndAFolderThatIsNotPrivate)
{
    TempDir dir;
    auto take = makeTakeFolder(dir / "root");
    ASSERT_TRUE(take);
    const fs::path link = dir / "root" / "link";
    // The link points to a valid private take folder, so the link itself is the only reason for
    // refusal.
    fs::create_directory_symlink(*take, link);
    // O_DIRECTORY with O_NOFOLLOW: Linux answers a link with ENOTDIR.
    EXPECT_EQ(errnoOf(verifyTakeFolder(link)), ENOTDIR);
    EXPECT_EQ(errnoOf(acquireLease(link)), ENOTDIR);

    // Adding only group read and search is enough for both verify and lease to refuse with EACCES.
    ASSERT_EQ(::chmod(take->c_str(), 0750), 0);
    EXPECT_EQ(errnoOf(verifyTakeFolder(*take)), EACCES);
    EXPECT_EQ(errnoOf(acquireLease(*take)), EACCES);
}

// A holder in another process: the child locks the folder and says so on a pipe.
class LockingChild {
public:
    // Forks a child that tries a non-blocking exclusive flock on the folder and reports 'y' or 'n'
    // on the ready pipe. The child then blocks on the release pipe until the parent closes its
    // end.
    explicit LockingChild(const fs::path& folder)
    {
        int ready[2];
        int release[2];
        // Without pipes, m_pid stays -1. locked() then returns false and end() has nothing to wait
        // for.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls in the child. Its copy of the release end must go,
            // or closing the parent's would never reach it.
            ::close(release[1]);
            ::close(ready[0]);
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // LOCK_NB makes the child answer 'n' at once on a folder that is already locked,
            // instead of hanging.
            char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Only the write end of release is kept. The child's read returns end of file once this
        // end is closed.
        m_release = release[1];
        char answer = 'n';
        // A failed fork, or a child that exits without writing, leaves m_locked false.
        m_locked = m_pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockingChild() { end(); }

    bool locked() const { return m_locked; }

    // Closing the pipe lets the child exit; the kernel drops its lock with it.
    void end()
    {
        // Resetting both fields lets end() run again harmlessly, as the destructor does after a
        // test has already called it.
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

TEST(Lease, AHolderInAnotherProcessMakesTheTakeInUseUntilItExits)
{
    TempDir dir;
    auto take = makeTakeFolder(dir / "root");
    ASSERT_TRUE(take);
    LockingChild child(*take);
    // The child's lock must really be held, or the refusal below would prove nothing.
    ASSERT_TRUE(child.locked());
    // LOCK_NB: answered at once rather than waiting for the child.
    EXPECT_EQ(recordingCodeOf(acquireLease(*take)), RecordingError::Code::recordingInUse);
    // waitpid in end() returns only after the child has exited, so its lock is gone before the
    // next acquire.
    child.end();
    EXPECT_TRUE(acquireLease(*take));
}

TEST(Lease, IsExclusiveInsideOneProcessAndEndsWithItsLastOwner)
{
    TempDir dir;
    auto take = makeTakeFolder(dir / "root");
    ASSERT_TRUE(take);
    auto lease = acquireLease(*take);
    ASSERT_TRUE(lease);
    EXPECT_EQ(recordingCodeOf(acquireLease(*take)), RecordingError::Code::recordingInUse);
    // The copy shares ownership. Resetting the first handle does not release the lock while the
    // copy lives.
    LeaseRef kept = *lease;
    lease->reset();
    EXPECT_EQ(recordingCodeOf(acquireLease(*take)), RecordingError::Code::recordingInUse);
    // The remaining copy still verifies against the folder it locked.
    EXPECT_TRUE(verifyLease(*kept, *take));
    kept.reset();
    // Once the last owner is gone, the folder can be leased again.
    EXPECT_TRUE(acquireLease(*take));
}

TEST(Lease, NoLongerHoldsAFolderSwappedByARename)
{
    TempDir dir;
    auto take = makeTakeFolder(dir / "root");
    ASSERT_TRUE(take);
    auto lease = acquireLease(*take);
    ASSERT_TRUE(lease);
    // Renaming, then making a new folder at the old path, gives the same name to a different
    // folder.
    fs::rename(*take, dir / "root" / "moved away");
    ASSERT_EQ(::mkdir(take->c_str(), 0700), 0);
    // The lease follows the folder it locked, not the path, so verifying it against the path now
    // fails with recordingInUse.
    EXPECT_EQ(recordingCodeOf(verifyLease(**lease, *take)), RecordingError::Code::recordingInUse);
    // The folder now at the path is free: nobody holds it.
    EXPECT_TRUE(acquireLease(*take));
}

TEST(Lease, RemovingTakeFilesTakesOnlyTheRecordedFilesThenTheEmptyFolder)
{
    TempDir dir;
    auto take = makeTakeFolder(dir / "root");
    ASSERT_TRUE(take);
    auto lease = acquireLease(*take);
    ASSERT_TRUE(lease);
    auto identityOf = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::lstat((*take / name).c_str(), &st), 0);
        // Identity is built from the lstat result, so it tells a file apart from another that
        // later takes its name.
        return Identity::of(st);
    };
    test::writeFile(*take / "take.json", "{}");
    test::writeFile(*take / "segment-00001.mp4", "data");
    test::writeFile(*take / "replaced.mp4", "old");
    const Identity replacedIdentity = identityOf("replaced.mp4");
    // Made while the old file still exists, so it cannot reuse the old inode.
    test::writeFile(*take / "replacement", "new");
    // After the rename, replaced.mp4 names a file other than the one recorded in replacedIdentity.
    fs::rename(*take / "replacement", *take / "replaced.mp4");
    // "never written.mp4" is listed but absent, so removal has to cope with a recorded file that
    // does not exist.
    const std::map<std::string, Identity> recorded{{"take.json", identityOf("take.json")},
                                                   {"segment-00001.mp4", identityOf("segment-00001.mp4")},
                                                   {"replaced.mp4", replacedIdentity},
                                                   {"never written.mp4", Identity{1, 1}}};

    removeTakeFiles(*take, **lease, recorded);
    // Only entries whose name and identity both match are removed. The swapped file stays, and so
    // does the folder, because it is not empty.
    EXPECT_EQ(test::folderEntries(*take), std::vector<std::string>{"replaced.mp4"});

    fs::remove(*take / "replaced.mp4");
    // Once the folder is empty, even an empty map leads to removing the folder itself.
    removeTakeFiles(*take, **lease, {});
    EXPECT_FALSE(fs::exists(*take));
}

TEST(Lease, RemovingTakeFilesThroughALeaseOfAnotherFolderRemovesNothing)
{
    TempDir dir;
    auto take = makeTakeFolder(dir / "root");
    auto other = makeTakeFolder(dir / "root");
    ASSERT_TRUE(take && other);
    auto otherLease = acquireLease(*other);
    ASSERT_TRUE(otherLease);
    test::writeFile(*take / "take.json", "{}");
    struct stat st {};
    ASSERT_EQ(::lstat((*take / "take.json").c_str(), &st), 0);
    // The lease is for the other folder, so nothing in take is removed, even though the name and
    // identity match.
    removeTakeFiles(*take, **otherLease, {{"take.json", Identity::of(st)}});
    EXPECT_TRUE(fs::exists(*take / "take.json"));
    // The leased folder itself is untouched as well.
    EXPECT_TRUE(fs::exists(*other));
}

} // namespace
} // namespace kestrova::app::recording_folders
