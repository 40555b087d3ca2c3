#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace kestrova::test {

CommandOutput runCommand(const std::vector<std::string>& argv)
{
    CommandOutput result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        result.output = "spawn failed";
        return result;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::filesystem::path helpersDir()
{
    return KESTROVA_TEST_HELPERS_DIR;
}

void runFFmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"ffmpeg", "-y", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = runCommand(argv);
    ASSERT_EQ(out.exitCode, 0) << out.output;
}

std::filesystem::path makeClip(const std::filesystem::path& path, double seconds, bool withAudio, int gop,
                               const std::string& size)
{
    std::string d = std::to_string(seconds);
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + d};
    if (withAudio)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d});
    std::string ext = path.extension().string();
    if (ext == ".webm") {
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", std::to_string(gop)});
        if (withAudio)
            args.insert(args.end(), {"-c:a", "libopus"});
    } else {
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                                 std::to_string(gop), "-keyint_min", std::to_string(gop), "-sc_threshold", "0"});
        if (withAudio)
            args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k"});
    }
    args.push_back(path.string());
    runFFmpeg(args);
    return path;
}

std::vector<int> childProcesses()
{
    std::vector<int> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        int pid;
        while (in >> pid)
            children.push_back(pid);
    }
    return children;
}

} // namespace kestrova::test
