// The one fake tool of the tests, standing in for ffmpeg, ffprobe or gifsicle. argv[1] picks
// what it does, its options follow up to "--", and what the engine passes after that is ignored:
//   progress [--count N] [--every-ms MS] [--ready FILE] [--then hang]
//                        N blocks of ffmpeg's -progress lines on stdout, then "progress=end" and
//                        exit 0, or (--then hang) silence until killed; FILE appears after the first
//   flood [--bytes N] [--exit CODE]   N bytes of lines on standard error, then exit CODE (1)
//   ignore-term --ready FILE          ignores SIGTERM, then makes FILE and waits until killed
//   hang [--ready FILE]               makes FILE and waits until killed
// Readiness is a file holding the tool's process id, which the test waits for: the tool's
// standard output belongs to the engine.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct Options {
    long count = 1;
    long everyMs = 0;
    long bytes = 1 << 20;
    int exitCode = 1;
    std::string ready;
    bool thenHang = false;
};

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            std::_Exit(3); // the reader went away
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// FILE holds the tool's process id once it appears: written aside, then renamed into place.
void announce(const std::string& ready)
{
    if (ready.empty())
        return;
    const std::string aside = ready + ".tmp";
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(aside.c_str());
        std::_Exit(4);
    }
    writeAll(fd, std::to_string(::getpid()) + "\n");
    ::close(fd);
    if (std::rename(aside.c_str(), ready.c_str()) != 0) {
        std::perror(ready.c_str());
        std::_Exit(4);
    }
}

[[noreturn]] void waitUntilKilled()
{
    for (;;)
        ::pause();
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 2; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--")
            return true;
        if (name == "--then") {
            if (++i >= argc || std::string_view(argv[i]) != "hang")
                return false;
            options.thenHang = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (name == "--count")
            options.count = std::strtol(value, nullptr, 10);
        else if (name == "--every-ms")
            options.everyMs = std::strtol(value, nullptr, 10);
        else if (name == "--bytes")
            options.bytes = std::strtol(value, nullptr, 10);
        else if (name == "--exit")
            options.exitCode = static_cast<int>(std::strtol(value, nullptr, 10));
        else if (name == "--ready")
            options.ready = value;
        else
            return false;
    }
    return true;
}

int progress(const Options& options)
{
    for (long i = 0; i < options.count; ++i) {
        if (i > 0 && options.everyMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.everyMs)); // the pace being tested
        writeAll(1, "frame=" + std::to_string(i + 1) + "\nout_time_us=" + std::to_string((i + 1) * 100'000)
                        + "\nprogress=continue\n");
        if (i == 0)
            announce(options.ready);
    }
    if (options.thenHang)
        waitUntilKilled();
    writeAll(1, "progress=end\n");
    return 0;
}

int flood(const Options& options)
{
    const std::string line = "[fake] a line of standard error that nobody asked for\n";
    for (long written = 0; written < options.bytes; written += static_cast<long>(line.size()))
        writeAll(2, line);
    return options.exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (argc < 2 || !parse(argc, argv, options)) {
        std::fputs("usage: kestrova-fake-tool progress|flood|ignore-term|hang [options] [-- ignored…]\n", stderr);
        return 2;
    }
    const std::string_view mode = argv[1];
    if (mode == "progress")
        return progress(options);
    if (mode == "flood")
        return flood(options);
    if (mode == "ignore-term") {
        ::signal(SIGTERM, SIG_IGN);
        announce(options.ready);
        waitUntilKilled();
    }
    if (mode == "hang") {
        announce(options.ready);
        waitUntilKilled();
    }
    std::fprintf(stderr, "kestrova-fake-tool: unknown mode %s\n", argv[1]);
    return 2;
}
