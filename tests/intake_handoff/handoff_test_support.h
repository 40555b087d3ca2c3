// Test install trees with the test client as their action helper, client processes run in
// the background, and a hand-drained stand-in for the main thread.
#pragma once

#include "intake_handoff/handoff_messages.h"
#include "intake_handoff/install_root.h"
#include "kestrova_base/processes/sys_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::handoff::test {

namespace fs = std::filesystem;

#ifdef HANDOFF_TEST_CLIENT
inline fs::path testClientProgram()
{
    return HANDOFF_TEST_CLIENT;
}

// <root>/bin and <root>/libexec/kestrova with a copy of the test client as kestrova-action.
// A copy, not a link: /proc/<pid>/exe names the file that was executed.
inline fs::path makeInstallTree(const fs::path& root)
{
    fs::create_directories(root / "bin");
    fs::create_directories(helpersFolder(root));
    fs::copy_file(testClientProgram(), actionHelperPath(root), fs::copy_options::overwrite_existing);
    fs::permissions(actionHelperPath(root), fs::perms::owner_all);
    return fs::canonical(root);
}

// Puts a fresh copy of the client at `path` in one rename, as an update does.
inline void replaceExecutable(const fs::path& path)
{
    fs::path staged = path.string() + ".new";
    fs::copy_file(testClientProgram(), staged, fs::copy_options::overwrite_existing);
    fs::permissions(staged, fs::perms::owner_all);
    fs::rename(staged, path);
}
#endif

// A FIFO the client waits on before connecting; `release` lets it go.
class StartGate {
public:
    explicit StartGate(fs::path path) : m_path(std::move(path)) { EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0); }
    const fs::path& path() const { return m_path; }
    void release()
    {
        int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "g", 1), 1);
        ::close(fd);
    }

private:
    fs::path m_path;
};

// One background client process; its output is read when it is waited for.
class ClientProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>; // added to ours
    // stderrFd 1 sends standard error into the captured output too.

    ClientProcess(const fs::path& executable, std::vector<std::string> arguments, const Environment& environment = {},
                  int stderrFd = 2)
    {
        auto pipe = base::makePipe();
        EXPECT_TRUE(pipe);
        m_output = std::move(pipe->readEnd);
        base::SpawnRequest request{executable.string(), std::move(arguments),
                                       base::mergedEnvironment(environment), pipe->writeEnd.get(),
                                       stderrFd == 1 ? pipe->writeEnd.get() : stderrFd};
        auto pid = base::spawnProcess(request);
        EXPECT_TRUE(pid) << (pid ? "" : pid.error().message());
        if (!pid)
            return;
        m_pid = *pid;
        auto pidfd = base::pidfdOpen(*pid);
        EXPECT_TRUE(pidfd);
        m_pidfd = std::move(*pidfd);
    }
    ~ClientProcess()
    {
        if (m_pidfd && !m_reaped) {
            (void)base::pidfdSendSignal(m_pidfd.get(), SIGKILL); // it may have ended on its own
            EXPECT_TRUE(base::reapPidfd(m_pidfd.get()));
        }
    }

    pid_t pid() const { return m_pid; }

    // One line of standard output (without its newline); empty at the end of output.
    std::string readLine()
    {
        std::string line;
        char c;
        while (::read(m_output.get(), &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

    struct Ended {
        int status = -1; // exit status, or the signal that ended it (the client never exits above 3)
        std::string output;
    };
    Ended wait()
    {
        Ended ended;
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(m_output.get(), buffer, sizeof buffer);
            if (got <= 0)
                break;
            ended.output.append(buffer, static_cast<std::size_t>(got));
        }
        while (!ended.output.empty() && ended.output.back() == '\n')
            ended.output.pop_back();
        auto status = base::reapPidfd(m_pidfd.get());
        m_reaped = true;
        ended.status = status ? status->status : -1;
        return ended;
    }

private:
    pid_t m_pid = -1;
    base::UniqueFd m_pidfd;
    base::UniqueFd m_output;
    bool m_reaped = false;
};

// Work posted "to the main thread", run when the test drains it.
class ManualMainQueue {
public:
    void post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
    }
    std::size_t drain()
    {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty())
                    return ran;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
            ++ran;
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

inline std::string requestJson(const IntakeHandoffRequest& request)
{
    return *encodeRequest(request);
}

} // namespace kestrova::handoff::test
