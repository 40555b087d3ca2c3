// The `kestrova` tool run as a child: its subcommands, exit statuses, progress bar on a
// terminal, and what SIGINT leaves behind.
#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/wait_until.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

// The test's own environment, handed unchanged to each spawned child; `env` in tool() then adds
// the overrides on top of it.
extern char** environ;

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A running tool with its standard output and error on one descriptor of ours.
struct Spawned {
    // Child process id, or -1 when posix_spawn failed.
    pid_t pid = -1;
    int output = -1;
};

// Starts argv[0] as given, without a PATH search, so callers pass an absolute path. Standard input
// reads /dev/null, so the tool never waits on the test's input.
Spawned spawnTool(const std::vector<std::string>& argv, int outputFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 places outputFd on 1 and 2 without the close-on-exec flag the callers open it with, so
    // only these copies reach the tool. The caller must still close its own end, or drain never
    // sees the end.
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Spawned spawned;
    // On failure the pid is reset to -1, which callers catch with their checks on the pid.
    if (posix_spawn(&spawned.pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        spawned.pid = -1;
    // Destroyed after the spawn either way; the file actions are only read while the child is
    // being started.
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// The exit code (128 + signal when killed), or nullopt when the child is still running
// after `limit`.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit)
{
    std::optional<int> exitCode;
    waitUntil(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode.has_value();
        },
        limit);
    return exitCode;
}

// Everything readable from `fd` until its writers are gone.
std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each wait for data is bounded by 20 s, so a writer that never closes ends the read with
        // what arrived rather than hanging the test.
        if (poll(&p, 1, 20'000) <= 0)
            break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break; // a terminal answers EIO once the child side is closed
    }
    return text;
}

// Processes whose command line mentions `text` (the tool's ffmpeg children included).
std::vector<std::string> processesMentioning(const std::string& text)
{
    std::vector<std::string> found;
    std::error_code ec;
    // cmdline holds the arguments separated by NUL bytes, so a match inside any one argument
    // counts. The error_code overload keeps a failure to list /proc from throwing.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string line = readFile(entry.path() / "cmdline");
        if (line.find(text) != std::string::npos && entry.path().filename() != std::to_string(getpid()))
            found.push_back(entry.path().filename().string() + ": " + line);
    }
    return found;
}

// Runs the built tool as a child process in each test, with its own TempDir. Its out, work, cache,
// config and home folders are where the tool is pointed. TearDown then checks that nothing the
// tool made was left behind.
class CommandLineToolTest : public ChildProcessTest {
protected:
    static void SetUpTestSuite()
    {
        clips = std::make_unique<TempDir>();
        // One short clip is encoded once for the whole suite and shared by every test; tests copy
        // it when they need a differently named source.
        clip = makeClip(*clips / "clip.mp4", 1.0, true, 10, "160x120");
    }
    static void TearDownTestSuite() { clips.reset(); }

    // Fresh folders per test, so tool() can point every location the tool writes into at this
    // test's directory.
    void SetUp() override
    {
        for (const char* name : {"out", "work", "cache", "config", "home"})
            fs::create_directory(dir / name);
    }

    void TearDown() override
    {
        // TMPDIR points at work, so any work or staging folder the run did not remove shows up
        // here.
        EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{}) << "a work or staging folder was left behind";
        // Only finished files may sit in out; a dot-prefixed name there counts as a leftover.
        for (const std::string& name : folderEntries(dir / "out"))
            EXPECT_TRUE(!name.starts_with(".")) << name;
        // Any process whose command line still names this test's directory, such as an ffmpeg the
        // tool started, fails the test.
        EXPECT_EQ(processesMentioning(dir.path().string()), std::vector<std::string>{});
        ChildProcessTest::TearDown();
    }

    // `env` with a private work root, cache, preferences and home, then the tool.
    std::vector<std::string> tool(std::vector<std::string> arguments) const
    {
        // argv[0] is env by absolute path, followed by four overrides and then the tool, which
        // therefore sits at index 5. Tests rely on that layout when they insert variables right
        // after env or swap the tool path.
        std::vector<std::string> argv{"/usr/bin/env",
                                      "TMPDIR=" + (dir / "work").string(),
                                      "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                      "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                      "HOME=" + (dir / "home").string(),
                                      (helpersDir() / "kestrova").string()};
        // The caller's arguments follow the tool path, so a subcommand, when given, is at index 6.
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // Each argument list is refused before any work: exit 2, with what was wrong first.
    void expectUsageErrors(const std::vector<std::vector<std::string>>& cases) const
    {
        for (const auto& arguments : cases) {
            std::string joined;
            for (const auto& a : arguments)
                joined += a + " ";
            // The joined arguments name the failing case in the trace.
            SCOPED_TRACE(joined);
            const CommandOutput result = runCommand(tool(arguments));
            EXPECT_EQ(result.exitCode, 2) << result.output;
            EXPECT_TRUE(result.output.starts_with("kestrova: ")) << result.output;
        }
    }

    // Suite-wide: made in SetUpTestSuite and released in TearDownTestSuite.
    static inline std::unique_ptr<TempDir> clips;
    static inline fs::path clip;
    // Per-test root. Every path the tool may touch lies under it, which is what TearDown and
    // processesMentioning search for.
    TempDir dir;
};

// The tool's output goes to a pseudo-terminal, so it draws its progress bar. The bar's text and
// the final path are then read back from the master side.
TEST_F(CommandLineToolTest, ConvertOnATerminalShowsProgressAndPrintsThePublishedPath)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The child side; O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const Spawned spawned = spawnTool(
        tool({"convert", "--preset", "mp4-h264", "--output-dir", (dir / "out").string(), clip.string()}), terminal);
    // The test's copy of the child side must be closed, or the master never reports the end and
    // drain waits out its 20 s poll.
    close(terminal);
    ASSERT_GT(spawned.pid, 0);
    // Reading until the child side closes comes before waitFor. That way output is collected as it
    // is written and a full terminal buffer cannot hold the tool up.
    const std::string text = drain(master);
    close(master);
    EXPECT_EQ(waitFor(spawned.pid, 20s), 0) << text;

    // The published name is the source's stem followed by the preset's suffix.
    const fs::path published = dir / "out" / "clip-h264_crf33.mp4";
    EXPECT_TRUE(fs::is_regular_file(published));
    // Both checks look inside the pseudo-terminal's text, where the terminal turns each "\n" the
    // tool writes into "\r\n". That is why the final line ends in \r\n here, while piped runs
    // elsewhere end in \n.
    EXPECT_NE(text.find("clip.mp4 ["), std::string::npos) << text;
    EXPECT_NE(text.find("#] 100%"), std::string::npos) << text;
    // The bar is cleared before the path is printed on a line of its own.
    EXPECT_TRUE(text.ends_with("\r\x1b[K" + published.string() + "\r\n")) << text;
}

// Each subcommand run through runCommand must print nothing but the path it published plus a
// newline; only cut adds a plan line before it.
TEST_F(CommandLineToolTest, EachSubcommandPrintsOnlyThePublishedPaths)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string published;
    };
    const std::string out = (dir / "out").string();
    // Trim, join with two removed ranges, and audio at a given bitrate each publish under the stem
    // with their own suffix.
    const Case cases[] = {
        {{"convert", "--preset", "mp4-h264", "--start", "0.2", "--end=0.8", "--output-dir", out, clip.string()},
         "clip-h264_crf33.mp4"},
        {{"join", "--preset", "mp4-h264", "--remove", "0.2-0.4,0.6-0.8", "--output-dir", out, clip.string()},
         "clip-h264_crf33-joined.mp4"},
        {{"audio", "--bitrate", "96", "--output-dir", out, clip.string()}, "clip-audio.m4a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const CommandOutput result = runCommand(tool(c.arguments));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, (dir / "out" / c.published).string() + "\n");
    }

    // A Fast cut prints its plan on standard error first.
    const CommandOutput cut = runCommand(tool({"cut", "--start", "0.5", "--end", "0.7", "--output-dir", out, clip.string()}));
    EXPECT_EQ(cut.exitCode, 0) << cut.output;
    // The plan line gives the range asked for and the wider range actually planned: 0.5–0.7 s
    // selected, 0.4–0.8 s planned.
    EXPECT_NE(cut.output.find(clip.string() + ": Selected 0.500\u20130.700 s \u00B7 planned 0.400\u20130.800 s."),
              std::string::npos)
        << cut.output;
    EXPECT_TRUE(cut.output.ends_with("\n" + (dir / "out" / "clip-cut.mp4").string() + "\n")) << cut.output;
}

TEST_F(CommandLineToolTest, AFailedJobIsReportedAndTheOthersStillRun)
{
    const fs::path notes = dir / "notes.mp4";
    writeFile(notes, "not a movie\n");
    const std::string out = (dir / "out").string();

    // Exit 1, not 2: the arguments are valid but the job fails, and its line names the encoders
    // that can be chosen instead.
    const CommandOutput refused = runCommand(tool({"convert", "--preset", "mp4-h265", clip.string()}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output,
              clip.string() + ": encoder: H.265/HEVC is unavailable in this build. Choose H.264, AV1, VP9, or GIF.\n");

    const CommandOutput mixed =
        runCommand(tool({"convert", "--preset", "mp4-h264", "--output-dir", out, notes.string(), clip.string()}));
    // notes.mp4 fails at probe, clip.mp4 still publishes, and one failure is enough for exit 1.
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_TRUE(mixed.output.starts_with(notes.string() + ": probe: ")) << mixed.output;
    // The published line still comes last, after the failure line.
    EXPECT_TRUE(mixed.output.ends_with("\n" + (dir / "out" / "clip-h264_crf33.mp4").string() + "\n")) << mixed.output;

    // A cut planned, warned about and then failed by its ffmpeg: its plan and warning describe a
    // cut that was never saved, so the failure's line comes alone.
    const fs::path tools = dir / "failing-tools";
    fs::create_directory(tools);
    // This ffmpeg only prints a failure and exits 1. ffprobe and gifsicle are linked to the real
    // ones because the folder counts only when all three programs are present (see
    // UsesTheToolsFolderOnlyWhenItIsComplete).
    writeScript(tools / "ffmpeg", "echo 'Conversion failed!' >&2\nexit 1\n");
    fs::create_symlink(helpersDir() / "ffprobe", tools / "ffprobe");
    fs::create_symlink(helpersDir() / "gifsicle", tools / "gifsicle");
    std::vector<std::string> argv = tool({"cut", "--start", "0.5", "--end", "0.7", "--output-dir", out, clip.string()});
    // Inserted right after env, so env sets the variable for the tool.
    argv.insert(argv.begin() + 1, "CONVERTER_TOOLS_DIR=" + tools.string());
    const CommandOutput cut = runCommand(argv);
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(cut.output.starts_with(clip.string() + ": cut: ")) << cut.output;
    // Exactly one newline in the output: the failure line, without the plan or the warning.
    EXPECT_EQ(std::ranges::count(cut.output, '\n'), 1) << cut.output;
}

// Missing or unknown subcommands, presets and files, unreadable numbers and ranges, conflicting
// options, and options a subcommand does not take all exit 2.
TEST_F(CommandLineToolTest, UsageErrorsExitWithTwoBeforeAnyWork)
{
    const std::string file = clip.string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"explode", file},
        {"convert", file},
        {"convert", "--preset", "mp4-h264"},
        {"convert", "--preset", "no-such-preset", file},
        {"convert", "--preset", "mp4-h264", "--start", "soon", file},
        {"convert", "--preset", "mp4-h264", "--bitrate", "96", file},
        {"join", "--preset", "mp4-h264", "--keep", "1-2", "--remove", "3-4", file},
        {"join", "--preset", "mp4-h264", "--keep", "1-2", file, file},
        {"join", "--preset", "mp4-h264", "--keep", "1to2", file},
        {"cut", "--start", "1", file},
        {"audio", "--bitrate", "lots", file},
        {"audio", "--output-dir"},
        {"tools", file},
    };
    expectUsageErrors(cases);
    // The source's folder still holds only the clip, so no refused run wrote beside its input.
    EXPECT_EQ(folderEntries(clips->path()), std::vector<std::string>{"clip.mp4"});
}

// Opening a FIFO for reading blocks until some writer appears, so the 10 s bound checks that the
// tool refuses it by type instead of waiting on it.
TEST_F(CommandLineToolTest, AFifoNamedLikeAVideoIsRefusedAtOnce)
{
    const fs::path fifo = dir / "x.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = (dir / "out").string();
    const std::string notRegular = "This is not a regular file, so it cannot be read as media.";
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    };
    const Case cases[] = {
        {{"convert", "--preset", "mp4-h264", "--output-dir", out}, notRegular},
        {{"cut", "--start", "0.2", "--end", "0.8", "--output-dir", out}, notRegular},
        {{"audio", "--output-dir", out}, notRegular},
        {{"frames", "--mode", "changes", "--output-dir", out},
         "The video can't be read: it is missing or not a regular file."},
    };
    // Taken by value so the FIFO path can be appended to a copy of each case's arguments.
    for (Case c : cases) {
        SCOPED_TRACE(c.arguments.front());
        c.arguments.push_back(fifo.string());
        const auto started = std::chrono::steady_clock::now();
        const CommandOutput result = runCommand(tool(c.arguments));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(result.exitCode, 1);
        // Each refusal is the probe step's line; frames words it differently from the other
        // subcommands.
        EXPECT_EQ(result.output, fifo.string() + ": probe: " + c.text + "\n");
    }
    // A folder is no regular file either.
    const CommandOutput folder =
        runCommand(tool({"cut", "--start", "0.2", "--end", "0.8", "--output-dir", out, (dir / "home").string()}));
    // A directory gets the same not-regular-file sentence.
    EXPECT_EQ(folder.output, (dir / "home").string() + ": probe: " + notRegular + "\n");
}

// Every published file on one line and every failure on one `<file>: <step>: <text>` line, whatever
// the name holds: control characters are quoted, a plain name is printed as it is. A source of no
// bytes fails with the sentence alone, without ffprobe's lines after it.
TEST_F(CommandLineToolTest, EveryNameKeepsToItsLine)
{
    // Each stem runs once as a real copy of the clip and once as an empty file, so both the
    // failure line and the published line carry the name.
    struct Case {
        std::string stem;
        std::string printed; // empty: printed unchanged
    };
    const Case cases[] = {
        {"new\nline", "new\\nline"},
        {"tab\there", "tab\\there"},
        {"esc\x1b[2Jape", "esc\\x1b[2Jape"},
        {"del\x7f", "del\\x7f"},
        {"Caf\u00e9 \u2013 \u6771\u4eac", ""},
    };
    const fs::path out = dir / "out";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        const fs::path source = dir / (c.stem + ".mp4");
        const fs::path empty = dir / (c.stem + "-empty.mp4");
        fs::copy_file(clip, source);
        writeFile(empty, "");
        // Builds the expected text. A name needing quotes is printed whole as $'…' with escapes:
        // the tab stem gives $'<dir>/tab\\there-audio.m4a'. A plain name stays as it is.
        const auto printed = [&](const fs::path& folder, const std::string& rest) {
            const std::string stem = c.printed.empty() ? c.stem : c.printed;
            const std::string path = (folder / (stem + rest)).string();
            return c.printed.empty() ? path : "$'" + path + "'";
        };
        // The empty source comes first, so its failure line precedes the published line; the run
        // still exits 1 for that one failure.
        const CommandOutput result =
            runCommand(tool({"audio", "--output-dir", out.string(), empty.string(), source.string()}));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, printed(dir.path(), "-empty.mp4") + ": probe: This file isn't a video Kestrova can read.\n"
                                     + printed(out, "-audio.m4a") + "\n");
        // Only the printed form is quoted; the file on disk keeps the stem's raw bytes.
        EXPECT_TRUE(fs::is_regular_file(out / (c.stem + "-audio.m4a")));
        // A cut's planning reads the source first, and says the same of it.
        const CommandOutput cut =
            runCommand(tool({"cut", "--start", "0.2", "--end", "0.8", "--output-dir", out.string(), empty.string()}));
        EXPECT_EQ(cut.exitCode, 1);
        // Here the failure is reported under the cut step, where the audio run's line says probe.
        EXPECT_EQ(cut.output, printed(dir.path(), "-empty.mp4") + ": cut: This file isn't a video Kestrova can read.\n");
    }
}

// All four spellings of help, including help after a subcommand, print the usage and exit 0 rather
// than the usage-error status 2.
TEST_F(CommandLineToolTest, HelpPrintsTheUsageAndSucceeds)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"convert", "--help"}}) {
        SCOPED_TRACE(arguments.back());
        const CommandOutput result = runCommand(tool(arguments));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.output.starts_with("usage: kestrova <command>")) << result.output;
    }
}

TEST_F(CommandLineToolTest, ToolsListsWhereTheProgramsComeFromAndFailsWhenNoneAreUsable)
{
    const CommandOutput result = runCommand(tool({"tools"}));
    EXPECT_EQ(result.exitCode, 0);
    // The listing mentions the CONVERTER_TOOLS_DIR variable even though this run does not set it.
    EXPECT_NE(result.output.find("CONVERTER_TOOLS_DIR"), std::string::npos) << result.output;

    // A copy of the tool outside any bundle finds no helpers beside it.
    fs::create_directories(dir / "elsewhere" / "bin");
    const fs::path lone = dir / "elsewhere" / "bin" / "kestrova";
    fs::copy_file(helpersDir() / "kestrova", lone);
    std::vector<std::string> argv = tool({"tools"});
    // tool() puts the tool path at index 5, the second-to-last of its seven elements here, so the
    // lone copy replaces it.
    argv[argv.size() - 2] = lone.string();
    const CommandOutput unusable = runCommand(argv);
    EXPECT_EQ(unusable.exitCode, 1) << unusable.output;
    EXPECT_NE(unusable.output.find("bundled Helpers"), std::string::npos) << unusable.output;
}

TEST_F(CommandLineToolTest, AResultLineThatCannotBeWrittenFailsTheRun)
{
    // sh passes the arguments after $0 ("sh") to exec. The tool then replaces the shell with
    // standard output on /dev/full, where every write fails with ENOSPC, while standard error
    // still reaches the result.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh"};
    for (std::string& argument : tool({"audio", "--output-dir", (dir / "out").string(), clip.string()}))
        argv.push_back(std::move(argument));
    const CommandOutput result = runCommand(argv);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // The error line gives the source and strerror's text for ENOSPC.
    EXPECT_EQ(result.output, clip.string() + ": could not write the result line: No space left on device\n");
}

// CONVERTER_TOOLS_DIR counts only when it holds all three programs; otherwise the bundled ones run.
TEST_F(CommandLineToolTest, UsesTheToolsFolderOnlyWhenItIsComplete)
{
    const fs::path folder = dir / "tools";
    const fs::path log = dir / "launched.log";
    fs::create_directory(folder);
    // Each script appends its own name to the log, then execs the real helper. The log records
    // which programs came from this folder and in what order.
    for (const char* name : {"ffmpeg", "ffprobe"})
        writeScript(folder / name, "echo " + std::string(name) + " >> '" + log.string() + "'\nexec '"
                                       + (helpersDir() / name).string() + "' \"$@\"\n");
    // gifsicle is linked to the real one, which makes the folder complete.
    fs::create_symlink(helpersDir() / "gifsicle", folder / "gifsicle");
    const std::string out = (dir / "out").string();
    const auto withFolder = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = tool(std::move(arguments));
        argv.insert(argv.begin() + 1, "CONVERTER_TOOLS_DIR=" + folder.string());
        return argv;
    };

    const CommandOutput listed = runCommand(withFolder({"tools"}));
    EXPECT_EQ(listed.exitCode, 0);
    // Both sources are listed with their state, the folder first.
    EXPECT_EQ(listed.output, "CONVERTER_TOOLS_DIR (" + folder.string() + "): OK\nbundled Helpers: OK\n");
    const CommandOutput converted = runCommand(withFolder({"audio", "--output-dir", out, clip.string()}));
    EXPECT_EQ(converted.exitCode, 0) << converted.output;
    // One audio job launches ffprobe, then ffmpeg, then ffprobe again, all from the folder.
    EXPECT_EQ(readFile(log), "ffprobe\nffmpeg\nffprobe\n");

    // Without gifsicle the folder is incomplete. Removing the log makes its absence below proof
    // that neither script ran.
    fs::remove(folder / "gifsicle");
    fs::remove(log);
    const CommandOutput incomplete = runCommand(withFolder({"tools"}));
    EXPECT_EQ(incomplete.output,
              "CONVERTER_TOOLS_DIR (" + folder.string() + "): gifsicle missing\nbundled Helpers: OK\n");
    const CommandOutput bundled = runCommand(withFolder({"audio", "--output-dir", out, clip.string()}));
    EXPECT_EQ(bundled.exitCode, 0) << bundled.output;
    EXPECT_FALSE(fs::exists(log));
}

// A running tool that has started writing its partial file, and the descriptor of its output.
struct RunningEncode {
    Spawned spawned;
    // The pipe's read end, which the caller drains and closes.
    int output = -1;
};

// Signals a tool mid-encode, then checks the exit status, what it printed, and that no process or
// work folder outlives it.
class InterruptedToolTest : public CommandLineToolTest {
protected:
    RunningEncode startEncode(const fs::path& source)
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // The write end goes to the tool as standard output and error and is then closed here, so
        // drain sees end-of-file once the tool and its children are gone.
        RunningEncode running{spawnTool(tool({"convert", "--preset", "mp4-av1", source.string()}), fds[1]), fds[0]};
        close(fds[1]);
        EXPECT_GT(running.spawned.pid, 0);
        // Returns only once a non-empty .converting- file exists somewhere under work, so the
        // signal arrives while the encode is writing. The error_code overloads let folders vanish
        // mid-scan without throwing.
        const bool encoding = waitUntil([&] {
            std::error_code ec;
            for (const auto& entry : fs::recursive_directory_iterator(dir / "work", ec))
                if (entry.path().filename().string().starts_with(".converting-") && entry.is_regular_file(ec)
                    && entry.file_size(ec) > 0)
                    return true;
            return false;
        });
        EXPECT_TRUE(encoding);
        return running;
    }

    // The exit status, after killing the tool when it does not end within `limit`.
    std::optional<int> finish(const RunningEncode& running, std::chrono::milliseconds limit)
    {
        // On timeout the tool is killed and reaped, so no child outlives the test. nullopt is
        // still returned, so the caller's check fails.
        const std::optional<int> exitCode = waitFor(running.spawned.pid, limit);
        if (!exitCode) {
            kill(running.spawned.pid, SIGKILL);
            (void)waitFor(running.spawned.pid, 5s);
        }
        return exitCode;
    }

    // No process of this test (the tool's ffmpeg included) is left, allowing the kernel a moment.
    void expectNoProcessLeft()
    {
        // Waits up to 5 s for the processes to go, then checks, so a process still exiting is not
        // reported.
        waitUntil([&] { return processesMentioning(dir.path().string()).empty(); }, 5s);
        EXPECT_EQ(processesMentioning(dir.path().string()), std::vector<std::string>{});
    }
};

// Three signals, one encode each; every run must end fast, print one cancellation line and leave
// the directory as it was.
TEST_F(InterruptedToolTest, TerminationSignalsCancelTheEncodeAndLeaveNothing)
{
    const fs::path longer = makeClip(dir / "long.mp4", 20.0, true, 50, "640x360");
    struct Case {
        int signal;
        const char* said;
    };
    // Only SIGINT announces the cancellation; the line after it is the same for all three signals.
    const Case cases[] = {
        {SIGINT, "Cancelling\u2026\n"},
        {SIGTERM, ""},
        {SIGHUP, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const RunningEncode running = startEncode(longer);
        const auto interrupted = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(running.spawned.pid, c.signal), 0);
        const std::optional<int> exitCode = finish(running, 15s);
        // Drained after the exit, so the whole output, cancellation line included, has been
        // written.
        const std::string text = drain(running.output);
        close(running.output);
        // Exit 130 for all three: SIGTERM's own death status would be 128 + 15 = 143, so 130 means
        // the tool catches the signal and exits by itself.
        EXPECT_EQ(exitCode, 130) << text;
        EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 6s);
        EXPECT_EQ(text, c.said + longer.string() + ": ffmpeg: cancelled\n");
        EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{});
        // No file appears beside the source or elsewhere in the test's directory.
        EXPECT_EQ(folderEntries(dir.path()),
                  (std::vector<std::string>{"cache", "config", "home", "long.mp4", "out", "work"}));
    }
}

// A tool that cannot clean up still takes its ffmpeg with it, and the next run of the tool removes
// the work folders left behind.
TEST_F(InterruptedToolTest, AKilledToolTakesItsEncoderAlongAndTheNextRunRemovesItsFolders)
{
    const fs::path longer = makeClip(dir / "long.mp4", 20.0, true, 50, "640x360");
    struct Case {
        const char* name;
        std::vector<int> signals;
        std::optional<int> exitCode;
        bool leavesFolders; // a second Ctrl-C may still find the first one's cleanup done
    };
    // kill -9 reports 128 + 9 = 137 and leaves its work folders; a second SIGINT exits with 130.
    const Case cases[] = {
        {"kill -9", {SIGKILL}, 128 + SIGKILL, true},
        {"a second Ctrl-C", {SIGINT, SIGINT}, 130, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunningEncode running = startEncode(longer);
        const auto interrupted = std::chrono::steady_clock::now();
        for (int signal : c.signals)
            ASSERT_EQ(kill(running.spawned.pid, signal), 0);
        EXPECT_EQ(finish(running, 15s), c.exitCode);
        // A tighter bound than the single-signal test's 6 s: a kill or a second Ctrl-C must end
        // the tool at once.
        EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 3s);
        close(running.output);
        expectNoProcessLeft();
        if (c.leavesFolders) {
            // Only kill -9 is sure to leave folders; the second Ctrl-C case makes no claim either
            // way.
            EXPECT_NE(folderEntries(dir / "work"), std::vector<std::string>{});
        }

        // The next run sweeps what the dead one left, however new.
        const auto next = runCommand(tool({"convert", "--preset", "mp4-h264", "--output-dir", (dir / "out").string(),
                                           clip.string()}));
        // Exit 0 shows leftover folders do not block a new run, and the empty work folder shows
        // they were swept.
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{});
        // out is emptied so each case's convert publishes into the same empty folder.
        for (const std::string& name : folderEntries(dir / "out"))
            fs::remove(dir / "out" / name);
    }
}

// An interval run publishes a folder of stills. A second run, on a terminal in changes mode, shows
// the bar and publishes under a new name.
TEST_F(CommandLineToolTest, FramesPrintsThePublishedFolderAndShowsProgressOnATerminal)
{
    const std::string out = (dir / "out").string();
    const CommandOutput interval =
        runCommand(tool({"frames", "--mode", "interval", "--max-frames", "3", "--max-size", "64", "--format", "png",
                         "--no-contact-sheet", "--start", "0.2", "--end=0.8", "--output-dir", out, clip.string()}));
    EXPECT_EQ(interval.exitCode, 0) << interval.output;
    EXPECT_EQ(interval.output, (dir / "out" / "clip-frames").string() + "\n");
    const auto files = folderEntries(dir / "out" / "clip-frames");
    // Three stills capped by --max-frames plus frames.json; --no-contact-sheet keeps the sheet
    // out.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(files[0].starts_with("frame-001-0.2")) << files[0];
    EXPECT_TRUE(files[2].ends_with(".png")) << files[2];
    EXPECT_EQ(files[3], "frames.json");

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const Spawned spawned = spawnTool(tool({"frames", "--mode", "changes", "--output-dir", out, clip.string()}), terminal);
    close(terminal);
    ASSERT_GT(spawned.pid, 0);
    const std::string text = drain(master);
    close(master);
    EXPECT_EQ(waitFor(spawned.pid, 20s), 0) << text;
    // clip-frames already exists from the first run, so this run publishes clip-frames-2.
    const fs::path published = dir / "out" / "clip-frames-2";
    EXPECT_TRUE(fs::is_regular_file(published / "contact-sheet.jpg"));
    EXPECT_NE(text.find("#] 100%"), std::string::npos) << text;
    // As with convert, the bar is cleared and the folder's path is printed on its own line.
    EXPECT_TRUE(text.ends_with("\r\x1b[K" + published.string() + "\r\n")) << text;
}

// The drawing libraries are loaded only to draw a contact sheet; a bundle without the module
// still exports its stills.
TEST_F(CommandLineToolTest, ContactSheetsComeFromTheModuleBesideTheTool)
{
    // ldd lists the libraries the tool itself links. None of the drawing ones may appear, as they
    // belong to the module loaded only for contact sheets.
    const CommandOutput linked = runCommand({"/usr/bin/ldd", (helpersDir() / "kestrova").string()});
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    for (const char* library : {"libcairo", "libpango", "libturbojpeg", "libX11"})
        EXPECT_EQ(linked.output.find(library), std::string::npos) << library << " in\n" << linked.output;

    // A bundle whose helpers folder holds the programs but not the module.
    const fs::path helpers = dir / "bundle" / "libexec" / "kestrova";
    fs::create_directories(helpers);
    fs::copy_file(helpersDir() / "kestrova", helpers / "kestrova");
    for (const char* program : {"ffmpeg", "ffprobe", "gifsicle"})
        fs::create_symlink(fs::canonical(helpersDir() / program), helpers / program);
    // argv is built for the usual tool, and its path is then swapped for the bundle's copy, which
    // finds no contact-sheet module beside it.
    std::vector<std::string> argv = tool({"frames", "--mode", "interval", "--max-frames", "3", "--max-size", "64",
                                          "--output-dir", (dir / "out").string(), clip.string()});
    *std::find(argv.begin(), argv.end(), (helpersDir() / "kestrova").string()) = (helpers / "kestrova").string();
    const CommandOutput result = runCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const fs::path published = dir / "out" / "clip-frames";
    const auto files = folderEntries(published);
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& name) { return name.starts_with("frame-"); }),
              3) << testing::PrintToString(files);
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& name) { return name.starts_with("contact-sheet"); }),
              0) << testing::PrintToString(files);
    // frames.json records the skipped sheet, so a reader of the folder can tell it was not made.
    EXPECT_NE(readFile(published / "frames.json").find("contact-sheet-skipped"), std::string::npos);
    // The warning in the app's words, and the engine's log line about the module kept off
    // standard error.
    EXPECT_EQ(result.output, clip.string() + ": warning: The contact sheet couldn't be made; the frames are saved without "
                                             "it.\n" + published.string() + "\n");
}

// Work folders anyone may change are refused: one line for the failure, and the engine's log line
// about the refusal reaches standard error neither without a journal nor with one.
TEST_F(CommandLineToolTest, EachFailureTakesOneLine)
{
    const fs::path open = dir / "work" / "open";
    fs::create_directory(open);
    // A world-writable folder under work: fs::perms::all is 0777.
    fs::permissions(open, fs::perms::all);
    std::vector<std::string> argv = tool({"convert", "--preset", "mp4-h264", "--output-dir", (dir / "out").string(),
                                          clip.string()});
    // The temporary, cache and runtime folders all unusable.
    *std::find(argv.begin(), argv.end(), "TMPDIR=" + (dir / "work").string()) = "TMPDIR=" + open.string();
    *std::find(argv.begin(), argv.end(), "XDG_CACHE_HOME=" + (dir / "cache").string()) = "XDG_CACHE_HOME=" + open.string();
    // -u right after env unsets XDG_RUNTIME_DIR. With TMPDIR and XDG_CACHE_HOME on the open
    // folder, no work folder location is left.
    argv.insert(argv.begin() + 1, {"-u", "XDG_RUNTIME_DIR"});
    const CommandOutput result = runCommand(argv);
    // Removed before the checks, so TearDown's empty-work check sees only what the tool itself
    // left.
    fs::remove_all(open);
    EXPECT_EQ(result.exitCode, 1);
    // The line is attributed to the source, whatever step the refusal came from.
    EXPECT_TRUE(result.output.starts_with(clip.string() + ": ")) << result.output;
    EXPECT_NE(result.output.find("was refused as a private work folder"), std::string::npos) << result.output;
    // One newline in all: the failure line, with no engine log line on standard error.
    EXPECT_EQ(std::ranges::count(result.output, '\n'), 1) << result.output;
    EXPECT_TRUE(result.output.ends_with("\n")) << result.output;
}

// Frames' own argument rules exit 2. A probe failure, or a start past the clip's end, each give
// one line and leave out empty.
TEST_F(CommandLineToolTest, FramesUsageErrorsAndFailures)
{
    const std::string file = clip.string();
    // These include a missing or unknown mode and a frame count of 1 or not a number. Also a size
    // or format frames refuses, a value given to a bare flag, an end before the start, and
    // frames-only options on convert.
    const std::vector<std::vector<std::string>> usage = {
        {"frames", file},
        {"frames", "--mode", "sometimes", file},
        {"frames", "--mode", "changes"},
        {"frames", "--mode", "changes", "--max-frames", "1", file},
        {"frames", "--mode", "changes", "--max-frames", "many", file},
        {"frames", "--mode", "changes", "--max-size", "4000", file},
        {"frames", "--mode", "changes", "--format", "gif", file},
        {"frames", "--mode", "changes", "--no-contact-sheet=yes", file},
        {"frames", "--mode", "changes", "--start", "0.8", "--end", "0.2", file},
        {"frames", "--mode", "changes", "--bitrate", "96", file},
        {"convert", "--preset", "mp4-h264", "--mode", "changes", file},
    };
    expectUsageErrors(usage);

    const fs::path notes = dir / "notes.mp4";
    writeFile(notes, "not a movie\n");
    const CommandOutput failed =
        runCommand(tool({"frames", "--mode", "changes", "--output-dir", (dir / "out").string(), notes.string()}));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.output.starts_with(notes.string() + ": probe: ")) << failed.output;
    // A failed probe leaves out empty; nothing half-made is published.
    EXPECT_EQ(folderEntries(dir / "out"), std::vector<std::string>{});

    // Ten-bit video gives a warning about the saved frames' colours before the range is found to
    // lie past the end: nothing is saved, so the failure's line comes alone.
    const fs::path deep = dir / "deep.mkv";
    // A one-second 10-bit clip made with the helper ffmpeg. --start 5 lies past its end, so the
    // trim step fails.
    const CommandOutput made = runCommand({(helpersDir() / "ffmpeg").string(), "-v", "error", "-f", "lavfi", "-i",
                                           "testsrc=size=64x36:rate=10:duration=1", "-pix_fmt", "yuv420p10le", "-c:v",
                                           "ffv1", deep.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const CommandOutput late = runCommand(
        tool({"frames", "--mode", "changes", "--start", "5", "--output-dir", (dir / "out").string(), deep.string()}));
    EXPECT_EQ(late.exitCode, 1);
    EXPECT_TRUE(late.output.starts_with(deep.string() + ": trim: ")) << late.output;
    // One line: the colour warning describes frames never saved, so it is not printed.
    EXPECT_EQ(std::ranges::count(late.output, '\n'), 1) << late.output;
    // No partial frames folder is published for the failed range.
    EXPECT_EQ(folderEntries(dir / "out"), std::vector<std::string>{});
}

// SIGINT during frames' analysis stops its ffmpeg and exits 130 with an "analysis: cancelled"
// line, publishing nothing.
TEST_F(InterruptedToolTest, FramesInterruptedDuringTheAnalysisExitsWith130)
{
    // An ffmpeg that never answers, so the analysis is surely running when the signal comes.
    const fs::path folder = dir / "tools";
    const fs::path started = dir / "started";
    fs::create_directory(folder);
    // This ffmpeg never finishes and marks readiness with the started file. The real ffprobe and
    // gifsicle complete the folder, so it is the one used.
    installFakeTool(folder / "ffmpeg", FakeToolMode::hang, {"--ready", started.string()});
    fs::create_symlink(helpersDir() / "ffprobe", folder / "ffprobe");
    fs::create_symlink(helpersDir() / "gifsicle", folder / "gifsicle");
    std::vector<std::string> argv = tool({"frames", "--mode", "changes", "--output-dir", (dir / "out").string(),
                                          clip.string()});
    argv.insert(argv.begin() + 1, "CONVERTER_TOOLS_DIR=" + folder.string());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Same pipe wiring as startEncode, but readiness comes from the started file instead of a
    // .converting- file.
    const RunningEncode running{spawnTool(argv, fds[1]), fds[0]};
    close(fds[1]);
    // Signalling only after the ready file appears makes sure the analysis is underway.
    ASSERT_TRUE(waitForFile(started));
    ASSERT_EQ(kill(running.spawned.pid, SIGINT), 0);
    EXPECT_EQ(finish(running, 15s), 130);
    const std::string text = drain(running.output);
    close(running.output);
    // The cancellation names the analysis step. expectNoProcessLeft then checks that the hanging
    // ffmpeg was ended too.
    EXPECT_EQ(text, "Cancelling\u2026\n" + clip.string() + ": analysis: cancelled\n");
    expectNoProcessLeft();
    EXPECT_EQ(folderEntries(dir / "out"), std::vector<std::string>{});
}

} // namespace
} // namespace kestrova::test
