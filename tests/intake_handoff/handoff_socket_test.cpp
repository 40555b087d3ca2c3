/*
 * Checks the socket-level pieces under the handoff server: the socket path derived from
 * XDG_RUNTIME_DIR, the sockaddr_un built from a path, the lock file beside the socket, removal of
 * a stale socket matched by identity, and the peer check against allowed executables. Each test
 * works in a temporary folder with real sockets.
 */
#include "intake_handoff/handoff_socket.h"
#include "intake_handoff/peer_check.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::handoff {
namespace {

namespace fs = std::filesystem;
using Ownership = IntakeHandoffSocketOwnership;

fs::path makeFolder(const fs::path& path, mode_t mode)
{
    // The mode is set by chmod after creation, so the umask does not change it.
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
}

base::UniqueFd bindSocket(const fs::path& path)
{
    // The socket is bound but never listens, like one left behind after its owner ended.
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = IntakeHandoffSocketAddress::make(path);
    EXPECT_TRUE(address);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    return fd;
}

TEST(HandoffSocket, LocationNeedsAPrivateAbsoluteRuntimeFolder)
{
    kestrova::test::TempDir dir;
    fs::path good = makeFolder(dir / "good", 0700);
    fs::path open = makeFolder(dir / "open", 0755);
    fs::path foreign = makeFolder(dir / "foreign", 0700);
    // Only root can give a folder away; elsewhere that row checks the same thing as "missing".
    bool gaveAway = ::chown(foreign.c_str(), 65534, 65534) == 0;
    if (!gaveAway)
        fs::remove(foreign);
    fs::create_directory_symlink(good, dir / "link");
    fs::path openChild = makeFolder(dir / "open-child", 0700);
    makeFolder(openChild / "kestrova", 0750);
    fs::path linkedChild = makeFolder(dir / "linked-child", 0700);
    fs::path elsewhere = makeFolder(dir / "elsewhere", 0700);
    // Here kestrova is a link to a private folder elsewhere; it must be refused and nothing
    // created through it, as the last check confirms.
    fs::create_directory_symlink(elsewhere, linkedChild / "kestrova");
    fs::path fileChild = makeFolder(dir / "file-child", 0700);
    kestrova::test::writeFile(fileChild / "kestrova", "");

    struct Case {
        const char* name;
        std::optional<std::string> value;
        bool usable;
    };
    const Case cases[] = {
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"relative", "run/user", false},
        {"group and other bits", open.string(), false},
        {"another user's", foreign.string(), false},
        {"a symbolic link", (dir / "link").string(), false},
        {"kestrova readable by the group", openChild.string(), false},
        {"kestrova a link", linkedChild.string(), false},
        {"kestrova a file", fileChild.string(), false},
        {"missing", (dir / "missing").string(), false},
        {"private", good.string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::EnvironmentMap environment;
        if (c.value)
            environment["XDG_RUNTIME_DIR"] = *c.value;
        // Only the private case yields a location, <runtime folder>/kestrova/s.
        auto location = IntakeHandoffSocketAddress::socketURL(environment);
        EXPECT_EQ(location.has_value(), c.usable);
        if (location) {
            EXPECT_EQ(*location, good / "kestrova" / "s");
        }
    }
    struct stat st{};
    // The private case had no kestrova folder beforehand, so socketURL created it, with mode 0700.
    ASSERT_EQ(::lstat((good / "kestrova").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(HandoffSocket, AddressFitsOnlyShortPaths)
{
    // sun_path holds 108 bytes, so 107 characters plus the terminator is the limit; one more byte,
    // or an embedded zero byte, fails.
    std::string longest = "/" + std::string(106, 'a'); // 107 bytes and the zero byte
    EXPECT_TRUE(IntakeHandoffSocketAddress::make(longest));
    EXPECT_FALSE(IntakeHandoffSocketAddress::make(longest + "a"));
    EXPECT_FALSE(IntakeHandoffSocketAddress::make(std::string("/run/a\0b", 8)));
    auto address = IntakeHandoffSocketAddress::make("/run/s");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->sun_family, AF_UNIX);
    EXPECT_STREQ(address->sun_path, "/run/s");
}

TEST(HandoffSocket, LockIsExclusiveAndNeverFollowsALink)
{
    kestrova::test::TempDir dir;
    fs::path socket = dir / "s";
    // The lock is a file named l beside the socket, with mode 0600; while one lock is held a
    // second fails, and releasing it lets the next succeed.
    auto first = Ownership::acquireLock(socket);
    ASSERT_TRUE(first);
    EXPECT_FALSE(Ownership::acquireLock(socket));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "l").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    first->reset();
    EXPECT_TRUE(Ownership::acquireLock(socket));

    kestrova::test::TempDir other;
    kestrova::test::writeFile(other / "target", "keep");
    // An l that is a link is refused without touching its target; so is an l with a second hard
    // link, or a folder named l.
    fs::create_symlink(other / "target", other / "l");
    EXPECT_FALSE(Ownership::acquireLock(other / "s"));
    EXPECT_EQ(kestrova::test::readFile(other / "target"), "keep");

    kestrova::test::TempDir linked;
    kestrova::test::writeFile(linked / "l", "");
    fs::create_hard_link(linked / "l", linked / "second");
    EXPECT_FALSE(Ownership::acquireLock(linked / "s"));

    kestrova::test::TempDir folder;
    fs::create_directory(folder / "l");
    EXPECT_FALSE(Ownership::acquireLock(folder / "s"));
}

TEST(HandoffSocket, RemovesOnlyTheSocketItWasToldAbout)
{
    kestrova::test::TempDir dir;
    // Nothing at the path counts as removed.
    EXPECT_TRUE(Ownership::removeStaleSocket(dir / "nothing", std::nullopt));

    kestrova::test::writeFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    auto bound = bindSocket(dir / "sock");
    fs::create_symlink(dir / "sock", dir / "link");
    for (const char* name : {"file", "folder", "link"}) {
        SCOPED_TRACE(name);
        // A file, a folder or a link to a live socket is refused and left in place.
        EXPECT_FALSE(Ownership::removeStaleSocket(dir / name, std::nullopt));
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name)));
    }
    // identity refuses a link, even one to a socket, and a non-socket.
    EXPECT_FALSE(Ownership::identity(dir / "link"));
    EXPECT_FALSE(Ownership::identity(dir / "file"));

    auto identity = Ownership::identity(dir / "sock");
    ASSERT_TRUE(identity);
    Ownership::Identity other = *identity;
    // An identity differing only in inode leaves the socket; the exact identity removes it.
    other.inode += 1;
    EXPECT_FALSE(Ownership::removeStaleSocket(dir / "sock", other));
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "sock")));
    EXPECT_TRUE(Ownership::removeStaleSocket(dir / "sock", identity));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "sock")));
}

TEST(HandoffPeerCheck, AcceptsOnlyTheListedExecutable)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    base::UniqueFd a(fds[0]), b(fds[1]);
    // The socketpair's peer is this process, so a list holding its canonical executable path
    // passes; an empty list, another program, a longer path and an invalid descriptor are all
    // rejected.
    fs::path self = fs::canonical("/proc/self/exe");
    EXPECT_EQ(IntakeHandoffPeer::evaluate(a.get(), {self}), IntakeHandoffPeerCheck::accepted);
    EXPECT_EQ(IntakeHandoffPeer::evaluate(a.get(), {}), IntakeHandoffPeerCheck::rejected);
    EXPECT_EQ(IntakeHandoffPeer::evaluate(a.get(), {"/usr/bin/true"}), IntakeHandoffPeerCheck::rejected);
    EXPECT_EQ(IntakeHandoffPeer::evaluate(a.get(), {self.string() + "x"}), IntakeHandoffPeerCheck::rejected);
    EXPECT_EQ(IntakeHandoffPeer::evaluate(-1, {self}), IntakeHandoffPeerCheck::rejected);
}

} // namespace
} // namespace kestrova::handoff
