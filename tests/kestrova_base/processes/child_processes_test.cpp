#include "kestrova_base/processes/child_processes.h"
#include "kestrova_base/processes/sys_process.h"

#include "tests/support/child_process_test.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kestrova::base {
namespace {

using namespace std::chrono_literals;

// A pidfd of a process that is not our child turns readable when it ends.
bool waitPidfdExitedByPoll(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 5000) == 1;
}

class ChildProcesses : public test::ChildProcessTest {
protected:
    // A shell with `count` sleeping children; its output says when they exist.
    pid_t spawnShellWithChildren(int count, Pipe& pipe)
    {
        std::string script;
        for (int i = 0; i < count; ++i)
            script += "sleep 30 & ";
        script += "echo ready; wait; exec sleep 30"; // still there for killAll
        auto made = makePipe();
        EXPECT_TRUE(made);
        pipe = std::move(*made);
        SpawnRequest request{"/bin/sh", {"-c", script}, mergedEnvironment({}), pipe.writeEnd.get(),
                             pipe.writeEnd.get()};
        auto pid = spawnProcess(request);
        EXPECT_TRUE(pid);
        pipe.writeEnd.reset();
        char buffer[16];
        EXPECT_GT(::read(pipe.readEnd.get(), buffer, sizeof buffer), 0);
        return *pid;
    }

    void killAll(pid_t shell)
    {
        // One that has ended already refuses the signal; what counts is that none is left.
        for (const auto& child : pinChildProcesses(shell))
            (void)pidfdSendSignal(child.get(), SIGKILL);
        auto pidfd = pidfdOpen(shell);
        ASSERT_TRUE(pidfd);
        ASSERT_TRUE(pidfdSendSignal(pidfd->get(), SIGKILL));
        auto status = reapPidfd(pidfd->get());
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, (ChildExit{SIGKILL, true}));
    }
};

TEST_F(ChildProcesses, ListsDirectChildrenOnly)
{
    Pipe pipe;
    pid_t shell = spawnShellWithChildren(3, pipe);
    auto children = childProcessIDs(shell);
    EXPECT_EQ(children.size(), 3u);
    EXPECT_EQ(childProcessIDs(getpid()), std::vector<pid_t>{shell});
    for (pid_t child : children)
        EXPECT_TRUE(childProcessIDs(child).empty());
    killAll(shell);
}

TEST_F(ChildProcesses, ListingIsCappedAt64)
{
    Pipe pipe;
    pid_t shell = spawnShellWithChildren(70, pipe);
    EXPECT_EQ(childProcessIDs(shell).size(), kMaxListedChildren);
    // Killing 64 at a time until none is left.
    for (int round = 0; round < 3; ++round)
        for (const auto& child : pinChildProcesses(shell))
            (void)pidfdSendSignal(child.get(), SIGKILL); // a round may name one the last one ended
    killAll(shell);
}

TEST_F(ChildProcesses, PinnedChildrenStayReachableAfterTheirParentDies)
{
    Pipe pipe;
    pid_t shell = spawnShellWithChildren(2, pipe);
    auto pinned = pinChildProcesses(shell);
    ASSERT_EQ(pinned.size(), 2u);
    EXPECT_TRUE(childProcessIDs(-1).empty());
    killAll(shell);
    // The orphans now belong to another parent; only their pidfds still find them.
    for (const auto& child : pinned)
        (void)pidfdSendSignal(child.get(), SIGKILL); // killAll may have ended them already
    for (const auto& child : pinned)
        EXPECT_TRUE(waitPidfdExitedByPoll(child.get()));
}

TEST(SysProcess, LaunchErrorsNameTheProgram)
{
    auto pipe = makePipe();
    ASSERT_TRUE(pipe);
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        auto pid = spawnProcess({"/nonexistent/tool", {}, {}, pipe->writeEnd.get(), pipe->writeEnd.get(), detached});
        ASSERT_FALSE(pid);
        EXPECT_EQ(pid.error(), (SysError{"spawn /nonexistent/tool", ENOENT}));
    }
}

TEST_F(ChildProcesses, ADetachedChildLeadsItsOwnSessionAndIsNeverOurs)
{
    auto pipe = makePipe();
    ASSERT_TRUE(pipe);
    pid_t pid = -1;
    // Started from a thread that ends at once: a detached child has no death signal.
    std::thread starter([&] {
        auto spawned = spawnProcess({"/bin/sh",
                                     {"-c", "set -- $(cat /proc/$$/stat); echo $1 $6; exec sleep 30"},
                                     mergedEnvironment({}),
                                     pipe->writeEnd.get(),
                                     pipe->writeEnd.get(),
                                     true});
        ASSERT_TRUE(spawned);
        pid = *spawned;
    });
    starter.join();
    ASSERT_GT(pid, 0);
    pipe->writeEnd.reset();
    char buffer[64] = {};
    ASSERT_GT(::read(pipe->readEnd.get(), buffer, sizeof buffer - 1), 0);
    long reportedPid = 0;
    long session = 0;
    ASSERT_EQ(std::sscanf(buffer, "%ld %ld", &reportedPid, &session), 2) << buffer;
    EXPECT_EQ(reportedPid, pid);
    EXPECT_EQ(session, pid);
    // Not our child: nothing of it is left for us to reap, now or when it ends.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    auto pidfd = pidfdOpen(pid);
    ASSERT_TRUE(pidfd);
    pollfd entry{pidfd->get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "ended with the thread that started it";
    ASSERT_TRUE(pidfdSendSignal(pidfd->get(), SIGKILL));
    EXPECT_TRUE(waitPidfdExitedByPoll(pidfd->get()));
}

TEST_F(ChildProcesses, AChildLeadsItsOwnGroupAndDiesWithTheThreadThatStartedIt)
{
    auto pipe = makePipe();
    ASSERT_TRUE(pipe);
    UniqueFd pidfd;
    pid_t pid = -1;
    std::thread starter([&] {
        auto spawned = spawnProcess({"/bin/sleep", {"30"}, {}, pipe->writeEnd.get(), pipe->writeEnd.get()});
        ASSERT_TRUE(spawned);
        pid = *spawned;
        auto opened = pidfdOpen(pid);
        ASSERT_TRUE(opened);
        pidfd = std::move(*opened);
        EXPECT_EQ(::getpgid(pid), pid);
    });
    starter.join();
    ASSERT_TRUE(pidfd.valid());
    // The starting thread has ended: the kernel sends SIGKILL without anyone asking.
    ASSERT_TRUE(waitPidfdExitedByPoll(pidfd.get()));
    auto status = reapPidfd(pidfd.get());
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ChildExit{SIGKILL, true}));
}

TEST(SysProcess, OverridesReplaceInheritedEntries)
{
    auto env = mergedEnvironment({{"PATH", "/x"}, {"KESTROVA_A", "1"}, {"KESTROVA_A", "2"}});
    EXPECT_EQ(std::count(env.begin(), env.end(), "PATH=/x"), 1);
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PATH="); }), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "KESTROVA_A=2"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "KESTROVA_A=1"), 0);
}

} // namespace
} // namespace kestrova::base
