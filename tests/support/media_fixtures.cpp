/*
 * Runs helper commands and makes the media files that tests use. runCommand spawns a program and
 * collects its standard output and error together. runFFmpeg sends commands whose media depend
 * only on their lavfi arguments to makeCachedMedia, and runs other commands through ffmpeg
 * directly. makeCachedMedia names a cache file after the ffmpeg on PATH and the arguments, builds
 * it once, and copies it to the wanted output. childProcesses lists this process's children from
 * /proc.
 */
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>

extern char** environ;

namespace kestrova::test {

CommandOutput runCommand(const std::vector<std::string>& argv)
{
    CommandOutput result;
    int fds[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies on 1 and 2 stay
    // open across exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a command that reads input gets end of file instead
    // of waiting.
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
    // The parent closes its write end so that read sees end of file once the child's copies close;
    // with it left open, the loop below would block forever.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        result.output = "spawn failed";
        return result;
    }
    char buffer[4096];
    // Reading retries after EINTR and stops at end of file or on any other error.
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
    // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
    // gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::filesystem::path helpersDir()
{
    // Only an absolute path in the variable overrides the build-time folder; an empty or relative
    // value is ignored.
    if (const char* copy = std::getenv(kHelpersDirVariable); copy && copy[0] == '/')
        return copy;
    return KESTROVA_TEST_HELPERS_DIR;
}

namespace {

// True when the media depends on nothing but the arguments: every input a lavfi source, one
// output file as the last argument, and no other argument naming a file. Each start of
// Debian's ffmpeg costs about half a second of CPU before it encodes anything, so such
// fixtures come from the media cache.
bool madeFromArgumentsAlone(const std::vector<std::string>& args)
{
    if (args.size() < 4)
        return false;
    const std::string& output = args.back();
    // An output that looks like an option, a numbered pattern or a URL-like name is rejected, and
    // so is one without an extension, because the cached file is named by that extension.
    if (output.empty() || output.front() == '-' || output.find('%') != std::string::npos
        || output.find(':') != std::string::npos || std::filesystem::path(output).extension().empty())
        return false;
    // The last argument (the output) is left out; in every other argument a slash means a file
    // path, and "movie=" means a filter that reads one.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-i" && (i < 2 || args[i - 2] != "-f" || args[i - 1] != "lavfi"))
            return false;
        if (args[i].find('/') != std::string::npos || args[i].find("movie=") != std::string::npos)
            return false;
    }
    return true;
}

void runFFmpegUncached(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"ffmpeg", "-y", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = runCommand(argv);
    // On failure, ASSERT_EQ leaves only this function, and the test's failure message carries
    // ffmpeg's own messages.
    ASSERT_EQ(out.exitCode, 0) << out.output;
}

} // namespace

void runFFmpeg(const std::vector<std::string>& args)
{
    if (madeFromArgumentsAlone(args))
        makeCachedMedia({args.begin(), args.end() - 1}, args.back());
    else
        runFFmpegUncached(args);
}

namespace {

// The ffmpeg that PATH finds, by its size and modification time: an upgrade makes new media.
std::string ffmpegIdentity()
{
    // PATH is searched in order, like an exec search; an empty entry stands for the current
    // directory.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        struct stat st {};
        const std::string candidate = (folder.empty() ? "." : folder) + "/ffmpeg";
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "."
                   + std::to_string(st.st_mtim.tv_nsec);
    }
    // With no ffmpeg found, the key part is a fixed word, so names stay stable until one appears.
    return "ffmpeg";
}

std::string cacheName(const std::vector<std::string>& args, const std::string& extension)
{
    // 64-bit FNV-1a over the ffmpeg identity and then each argument, so a different ffmpeg or any
    // changed argument gives a different name.
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    const auto add = [&](const std::string& text) {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        hash ^= 0xff; // a separator no argument holds
        hash *= 1099511628211ull;
    };
    add(ffmpegIdentity());
    for (const auto& arg : args)
        add(arg);
    char text[17];
    // %016llx pads the hash to exactly 16 hex digits, which fill text with its terminating null;
    // the extension follows, as in "…3f.mp4".
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text + extension;
}

// Writes `from`'s bytes to `to` as ffmpeg -y writes its output: created with the process's umask,
// or truncated when it exists.
bool writeCopy(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    // Checking the stream after close also catches a write that failed while flushing.
    return static_cast<bool>(out);
}

} // namespace

void makeCachedMedia(const std::vector<std::string>& args, const std::filesystem::path& output)
{
    namespace fs = std::filesystem;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-i") {
            // ASSERT_TRUE returns from makeCachedMedia on the first input that is not lavfi, so
            // nothing is made.
            ASSERT_TRUE(i >= 2 && args[i - 2] == "-f" && args[i - 1] == "lavfi") << "only lavfi inputs are cached";
        }
    }
    const fs::path folder = fs::path(KESTROVA_TEST_BINARY_DIR) / "tests" / "media-cache";
    const fs::path cached = folder / cacheName(args, output.extension().string());
    std::error_code ec;
    if (!fs::is_regular_file(cached, ec)) {
        fs::create_directories(folder, ec);
        // When the folder cannot be written, building is skipped; if no cached file exists either,
        // writeCopy below fails and the media is made directly.
        if (::access(folder.c_str(), W_OK) == 0) {
            // Made under a name of its own and renamed into place, so a case running beside
            // this one never copies half a file.
            const fs::path partial = folder
                / (".partial-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}())
                   + output.extension().string());
            std::vector<std::string> command{"ffmpeg", "-y", "-v", "error", "-nostdin"};
            command.insert(command.end(), args.begin(), args.end());
            command.push_back(partial.string());
            const auto made = runCommand(command);
            if (made.exitCode != 0) {
                fs::remove(partial, ec);
                FAIL() << made.output;
            }
            fs::rename(partial, cached, ec);
            // When the rename fails, the partial file is removed and the cached file stays
            // missing, so writeCopy fails and ffmpeg runs directly.
            if (ec)
                fs::remove(partial, ec);
        }
    }
    // A case running as another user may neither add to the cache nor read it: it makes its own.
    if (!writeCopy(cached, output)) {
        std::vector<std::string> argv = args;
        argv.push_back(output.string());
        runFFmpegUncached(argv);
    }
}

std::filesystem::path makeClip(const std::filesystem::path& path, double seconds, bool withAudio, int gop,
                               const std::string& size)
{
    // std::to_string gives six decimals, so 2.5 seconds becomes "2.500000" in the lavfi durations.
    std::string d = std::to_string(seconds);
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + d};
    if (withAudio)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d});
    std::string ext = path.extension().string();
    // A .webm path gets VP9 with Opus; every other extension gets H.264 with AAC.
    if (ext == ".webm") {
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", std::to_string(gop)});
        if (withAudio)
            args.insert(args.end(), {"-c:a", "libopus"});
    } else {
        // With keyint_min equal to gop and scene-cut detection off, keyframes fall exactly every
        // gop frames: a gop of 25 at 25 fps gives one each second.
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                                 std::to_string(gop), "-keyint_min", std::to_string(gop), "-sc_threshold", "0"});
        if (withAudio)
            args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k"});
    }
    makeCachedMedia(args, path);
    return path;
}

std::vector<int> childProcesses()
{
    std::vector<int> children;
    std::error_code ec;
    // Each thread's children file lists the children that thread started, so all tasks together
    // give every child; when /proc cannot be read, ec leaves the list empty.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        int pid;
        while (in >> pid)
            children.push_back(pid);
    }
    return children;
}

} // namespace kestrova::test
