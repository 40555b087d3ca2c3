/*
 * Exercises ProcessRunner end to end by running real shell scripts and checking what comes back.
 * It covers captured output and exit status, children ended by a signal, cancellation with its
 * SIGTERM-then-SIGKILL escalation and recorded outcome, and timeouts. It also covers the bounded
 * drain of pipes held open by grandchildren, limits on output and error tail, streaming callbacks,
 * descriptor and umask isolation, environment overrides and the death signal tied to the launching
 * thread. Cancellation tests run the child on an async thread and wait for a "ready" marker on
 * stdout before cancelling, so the signal lands only after the script has forked what it must
 * reach.
 */
#include "kestrova_base/processes/process_runner.h"

#include "tests/support/child_process_test.h"
#include "kestrova_base/processes/sys_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace kestrova::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Escalation = CancellationOutcome::Escalation;

// Most cases run a one-line script through this shell with -c instead of a helper binary.
const std::filesystem::path kShell = "/bin/sh";

// Elapsed time on the steady clock, which cannot jump back with wall-clock changes; used for upper
// bounds on how long cancels and drains take.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ProcessRunnerTest : public test::ChildProcessTest {
protected:
    // Runs script under the shell with stdout captured into the result; merge sends stderr into
    // that capture, and timeout, when set, becomes timeoutSeconds.
    std::expected<ProcessResult, SysError> capture(const std::string& script, bool merge = false,
                                                   std::optional<double> timeout = std::nullopt)
    {
        return runner.runCapturing(kShell, {"-c", script},
                                   {.timeoutSeconds = timeout, .captureOutput = true, .mergeStderr = merge});
    }

    // Runs `script` on another thread and cancels it once it has printed "ready".
    std::optional<ProcessRunner::RunStatus> runAndCancelWhenReady(const std::string& script, double grace)
    {
        // Set from the stdout callback; a second set_value would throw, hence the atomic guard
        // below.
        std::promise<void> ready;
        std::atomic<bool> signalled = false;
        // A chunk may split "ready" across two calls, so the text is accumulated and searched as a
        // whole.
        std::string seen;
        ProcessRunner::RunRequest request{kShell, {"-c", script}};
        request.onStdout = [&](std::string_view chunk) {
            seen.append(chunk);
            // exchange returns the old value, so only the first chunk that completes the marker
            // sets the promise; later chunks see true and skip it.
            if (seen.find("ready") != std::string::npos && !signalled.exchange(true))
                ready.set_value();
        };
        // launch::async gives run its own thread, so this thread stays free to call cancel while
        // run blocks.
        auto result = std::async(std::launch::async, [&] { return runner.run(request); });
        // Ten seconds bounds a script that never prints; even on that failure the cancel below
        // still follows.
        EXPECT_EQ(ready.get_future().wait_for(10s), std::future_status::ready);
        // grace is the seconds between the polite signal and SIGKILL, as the timings and outcomes
        // of the tests below show.
        runner.cancel(grace);
        // Blocks until run returns, which for these 30-second scripts happens only once the cancel
        // has ended them.
        auto status = result.get();
        EXPECT_TRUE(status.has_value());
        // run yields an expected holding an optional status; a launch error and an empty status
        // both come back as nullopt, which the callers' ASSERT_TRUE catches.
        return status ? *status : std::nullopt;
    }

    // One runner per test; since a runner runs once, a test that needs a second run builds
    // another.
    ProcessRunner runner;
};

TEST_F(ProcessRunnerTest, CapturesOutputExitCodeAndErrorTail)
{
    auto result = capture("printf 'out\\n'; printf 'err1\\nerr2\\n' >&2; exit 3");
    ASSERT_TRUE(result);
    // Exit 3 comes back as exitCode 3, stdout is kept byte for byte, and the error tail drops the
    // final line feed: "err1\nerr2\n" becomes "err1\nerr2".
    EXPECT_EQ(*result, (ProcessResult{3, "out\n", "err1\nerr2", false, false, false, false}));
}

TEST_F(ProcessRunnerTest, ReportsTheSignalThatEndedTheChild)
{
    // $$ is the shell's own pid, so the shell kills itself; the runner reports the signal number
    // in exitCode with killedBySignal set, and wasCancelled stays false because the runner sent
    // nothing.
    auto result = capture("kill -KILL $$");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, SIGKILL);
    EXPECT_TRUE(result->killedBySignal);
    EXPECT_FALSE(result->wasCancelled);
    ProcessRunner another; // a runner runs once
    // A plain exit 9 shows the other path: the same number 9 arrives in exitCode, so only
    // killedBySignal tells it apart from a SIGKILL.
    auto exited = another.runCapturing(kShell, {"-c", "exit 9"}, {});
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->exitCode, 9);
    EXPECT_FALSE(exited->killedBySignal);
}

TEST_F(ProcessRunnerTest, CancelBeforeRunLaunchesNothing)
{
    test::TempDir dir;
    const auto marker = dir / "started";
    // A cancel made before run is honoured: the run starts no child, returns exitCode -1 with no
    // stdout data and the cancelled flag, and the outcome says notLaunched with a count of 0.
    runner.cancel(5);
    auto result = capture("touch '" + marker.string() + "'");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ProcessResult{-1, std::nullopt, "", true, false, false, false}));
    EXPECT_EQ(runner.cancellationOutcome(), (CancellationOutcome{Escalation::notLaunched, 0}));
    // The missing marker proves the shell never ran, not merely that its result was hidden.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessRunnerTest, ChildIgnoringSigtermIsKilledAfterTheGrace)
{
    // The shell's sleep inherits the ignored SIGTERM, so both need SIGKILL. "ready" comes
    // after the fork, so the shell has its child when the cancel lists it.
    auto start = Clock::now();
    // With a 0.3 s grace and SIGTERM ignored by both shell and sleep, both get SIGKILL after the
    // grace, so exitCode is SIGKILL and the outcome requiredSigkill.
    auto status = runAndCancelWhenReady("trap '' TERM; sleep 30 & echo ready; wait", 0.3);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->cancelled);
    // The end came from cancel, not from a timeout, so timedOut stays false.
    EXPECT_FALSE(status->timedOut);
    EXPECT_EQ(status->exitCode, SIGKILL);
    // Five seconds is far below the 30 s sleep, so passing shows the kill ended the run, not the
    // sleep.
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_FALSE(status->outputIncomplete) << "the sleep was killed with its parent";
    EXPECT_EQ(runner.cancellationOutcome(), (CancellationOutcome{Escalation::requiredSigkill, 1}));
}

TEST_F(ProcessRunnerTest, CancelReachesGrandchildrenThroughTheProcessGroup)
{
    // The sleep is the child's grandchild: only the group signal reaches it, and until it dies
    // it holds the output pipe open.
    auto start = Clock::now();
    // The outer shell backgrounds an inner shell, which backgrounds sleep; the outer wait returns
    // only when the inner shell ends.
    auto status = runAndCancelWhenReady("sh -c 'sleep 30 & echo ready; wait' & wait", 5);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->cancelled);
    EXPECT_FALSE(status->outputIncomplete) << "the grandchild released the pipe";
    // With a 5 s grace, finishing under 4 s shows SIGTERM alone ended every process, the sleep
    // included, without escalating to SIGKILL.
    EXPECT_LT(secondsSince(start), 4.0);
    EXPECT_EQ(runner.cancellationOutcome()->escalation, Escalation::terminatedGracefully);
}

TEST_F(ProcessRunnerTest, ChildHonouringSigtermEndsGracefully)
{
    // Here sleep keeps the default SIGTERM action, so the group signal ends both the shell and its
    // sleep within the grace.
    auto status = runAndCancelWhenReady("sleep 30 & echo ready; wait", 5);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->cancelled);
    EXPECT_FALSE(status->outputIncomplete) << "the orphaned sleep got SIGTERM too and released the pipe";
    EXPECT_EQ(runner.cancellationOutcome(), (CancellationOutcome{Escalation::terminatedGracefully, 1}));
}

TEST_F(ProcessRunnerTest, CancelReturnsAtOnceWhileTheChildIgnoresIt)
{
    std::promise<void> ready;
    ProcessRunner::RunRequest request{kShell, {"-c", "trap '' TERM; echo ready; sleep 30"}};
    // once lets only the first chunk set the promise, whatever text arrives.
    std::atomic<bool> once = false;
    request.onStdout = [&](std::string_view) {
        if (!once.exchange(true))
            ready.set_value();
    };
    auto result = std::async(std::launch::async, [&] { return runner.run(request); });
    // Waits without a limit: the script prints ready before its sleep, so the first chunk comes
    // promptly.
    ready.get_future().wait();
    auto start = Clock::now();
    // Returning within half the grace shows cancel did not wait it out, even on a loaded machine.
    runner.cancel(2);
    runner.cancel(2); // repeated cancels are harmless
    EXPECT_LT(secondsSince(start), 1.0);
    // As in the SIGTERM-ignoring case above, the grace then escalates to SIGKILL, so get returns
    // once the shell dies rather than after the 30 s sleep.
    ASSERT_TRUE(result.get());
}

TEST_F(ProcessRunnerTest, CancelAfterTheChildEndedRecordsNotLaunched)
{
    auto result = capture("exit 0");
    ASSERT_TRUE(result);
    // By the time capture returns the child is gone, so a later cancel finds nothing running and
    // records notLaunched with count 0, the same as cancelling before launch.
    runner.cancel(1);
    EXPECT_EQ(runner.cancellationOutcome(), (CancellationOutcome{Escalation::notLaunched, 0}));
}

TEST_F(ProcessRunnerTest, TimeOutCancelsAndIsReported)
{
    auto start = Clock::now();
    // exec replaces the shell with sleep, so a single process gets the signal; sleep honours
    // SIGTERM, hence exitCode SIGTERM and a graceful outcome.
    auto result = capture("exec sleep 30", false, 0.3);
    ASSERT_TRUE(result);
    // A timeout runs through cancellation: timedOut and wasCancelled are both set and an outcome
    // is recorded.
    EXPECT_TRUE(result->timedOut);
    EXPECT_TRUE(result->wasCancelled);
    EXPECT_EQ(result->exitCode, SIGTERM);
    EXPECT_LT(secondsSince(start), 3.0);
    ASSERT_TRUE(runner.cancellationOutcome());
    EXPECT_EQ(runner.cancellationOutcome()->escalation, Escalation::terminatedGracefully);
}

TEST_F(ProcessRunnerTest, TimeOutThatDoesNotFireChangesNothing)
{
    auto result = capture("echo done", false, 30);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ProcessResult{0, "done\n", "", false, false, false, false}));
    // An unfired timeout leaves no outcome at all, nullopt, unlike the notLaunched value a late
    // cancel records.
    EXPECT_EQ(runner.cancellationOutcome(), std::nullopt);
}

TEST(ProcessRunnerDrain, GrandchildHoldingThePipeDelaysTheReturnBySlicesNotForever)
{
    struct Case {
        const char* name;
        const char* script;
        // DrainTiming holds the slice first and the limit second: a silent stream ends the drain
        // after one slice, a stream still producing data keeps it going up to the limit.
        ProcessRunner::DrainTiming timing;
        // Set just under the expected end, 0.15 for a 200 ms slice and 1.45 for a 1500 ms limit,
        // to absorb timer granularity.
        double minSeconds;
        double maxSeconds;
    };
    // The bounds sit far from each other so a loaded machine cannot move a run across them:
    // a silent holder ends the drain after a slice, long before the limit or its own end;
    // a chatty one (a builtin echo that never pauses) keeps it going until the limit.
    const Case cases[] = {
        {"silent", "(exec sleep 30) & echo $!", {200ms, 20000ms}, 0.15, 10.0},
        {"printing", "(while :; do echo tick; done) & echo started", {500ms, 1500ms}, 1.45, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessRunner runner(c.timing);
        // Stays false because neither stream is read to its end; the holder still has the pipe
        // open when run returns.
        bool ended = false;
        std::string output;
        ProcessRunner::RunRequest request{kShell, {"-c", c.script}};
        request.onStdout = [&](std::string_view chunk) {
            // 64 bytes are plenty for a pid; without the cap the printing case would pile up ticks
            // for the whole limit.
            if (output.size() < 64)
                output.append(chunk);
        };
        request.onStdoutEnd = [&] { ended = true; };
        auto start = Clock::now();
        auto status = runner.run(request);
        double elapsed = secondsSince(start);
        // In the silent case output starts with the pid from echo $!; in the printing case it
        // starts with "started", so atoi gives 0 and the > 0 test keeps kill(0) from signalling
        // our own process group.
        if (int holder = std::atoi(output.c_str()); holder > 0)
            ::kill(holder, SIGKILL); // the silent holder printed its pid; it has nothing more to show
        ASSERT_TRUE(status && *status);
        EXPECT_TRUE((*status)->outputIncomplete);
        // exitCode 0 is the shell's own exit; the run still finishes, and outputIncomplete records
        // that the stream was cut short.
        EXPECT_EQ((*status)->exitCode, 0);
        EXPECT_FALSE(ended) << "an undrained stream reports no end";
        EXPECT_GE(elapsed, c.minSeconds);
        EXPECT_LE(elapsed, c.maxSeconds);
    }
}

TEST_F(ProcessRunnerTest, CapturedOutputKeepsItsNewest4MiB)
{
    test::TempDir dir;
    std::string big;
    // Numbered lines make each offset's content distinct, so a window at the wrong position fails
    // the comparison; the loop overshoots 5 MiB and the resize trims to exactly 5242880 bytes.
    for (int i = 0; big.size() < 5 * 1024 * 1024; ++i)
        big += std::to_string(i) + "\n";
    big.resize(5 * 1024 * 1024);
    test::writeFile(dir / "big", big);
    auto result = capture("cat '" + (dir / "big").string() + "'");
    ASSERT_TRUE(result && result->stdoutData);
    EXPECT_TRUE(result->stdoutOverflowed);
    // 4194304 is 4 MiB: of the 5 MiB written, only the newest 4 MiB is kept and stdoutOverflowed
    // is set.
    EXPECT_EQ(result->stdoutData->size(), 4194304u);
    // EXPECT_TRUE on == keeps gtest from printing two multi-megabyte strings on failure.
    EXPECT_TRUE(*result->stdoutData == big.substr(big.size() - 4194304));
}

TEST_F(ProcessRunnerTest, ErrorTailKeepsTheLastLinesAndMarksTruncation)
{
    struct Case {
        const char* name;
        std::string script;
        std::function<void(const std::string&)> check;
    };
    // Forty lines are written and the tail keeps the last thirty, line11 to line40, joined without
    // a final line feed.
    std::string last30;
    for (int i = 11; i <= 40; ++i)
        last30 += "line" + std::to_string(i) + (i < 40 ? "\n" : "");
    const Case cases[] = {
        {"40 lines", "i=1; while [ $i -le 40 ]; do echo line$i >&2; i=$((i+1)); done",
         [&](const std::string& tail) { EXPECT_EQ(tail, last30); }},
        {"over 256 KiB", "head -c 300000 /dev/zero | tr '\\0' x >&2; echo >&2; echo last >&2",
         [](const std::string& tail) {
             // 300000 bytes exceeds the byte bound, so the tail starts with the 15-byte truncation
             // marker and its line feed, yet still ends with the newest line.
             EXPECT_EQ(tail.substr(0, 15), "\xE2\x80\xA6[truncated]\n");
             EXPECT_EQ(tail.substr(tail.size() - 5), "\nlast");
         }},
        {"invalid UTF-8", "printf 'a\\377b\\n' >&2", [](const std::string& tail) { EXPECT_EQ(tail, "a\xEF\xBF\xBD" "b"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessRunner runner;
        auto result = runner.runCapturing(kShell, {"-c", c.script}, {});
        ASSERT_TRUE(result);
        // No captureOutput was requested, so stdoutData stays nullopt while the stderr tail is
        // filled regardless.
        EXPECT_EQ(result->stdoutData, std::nullopt);
        c.check(result->stderrTail);
    }
}

TEST_F(ProcessRunnerTest, MergedErrorReachesTheOutputHandler)
{
    auto result = capture("echo out; echo err >&2", true);
    ASSERT_TRUE(result);
    // With mergeStderr both streams land in the stdout capture in the order the shell wrote them,
    // and the error tail stays empty.
    EXPECT_EQ(result->stdoutData, "out\nerr\n");
    EXPECT_EQ(result->stderrTail, "");
}

TEST_F(ProcessRunnerTest, TextHandlerGetsEachChunkDecoded)
{
    std::string text;
    // onText gets each stdout chunk decoded: valid UTF-8 passes through and the stray \377 byte is
    // replaced; capture was not requested, so stdoutData stays nullopt.
    auto result = runner.runCapturing(kShell, {"-c", "printf 'caf\\303\\251 \\377'"},
                                      {.onText = [&](std::string_view chunk) { text += chunk; }});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdoutData, std::nullopt);
    EXPECT_EQ(text, "caf\xC3\xA9 \xEF\xBF\xBD");
}

TEST_F(ProcessRunnerTest, LaunchFailuresPassTheSystemErrorOn)
{
    test::TempDir dir;
    test::writeFile(dir / "plain", "#!/bin/sh\necho hi\n");
    struct Case {
        std::filesystem::path program;
        int code;
    };
    // ENOENT for a missing file, EACCES both for a script without execute permission and for a
    // directory.
    const Case cases[] = {{dir / "missing", ENOENT}, {dir / "plain", EACCES}, {dir.path(), EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ProcessRunner runner;
        auto result = runner.runCapturing(c.program, {}, {.captureOutput = true});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        // The error's op names the program, so the caller can report which launch failed.
        EXPECT_NE(result.error().op.find(c.program.string()), std::string::npos);
        runner.cancel(1); // a runner whose launch failed has nothing to cancel
        EXPECT_EQ(runner.cancellationOutcome(), (CancellationOutcome{Escalation::notLaunched, 0}));
    }
}

TEST_F(ProcessRunnerTest, NoDescriptorOfTheParentReachesTheChild)
{
    test::TempDir dir;
    test::writeFile(dir / "leak-marker", "x");
    // Deliberately opened without close-on-exec: only the closefrom guard keeps it out.
    int leaky = ::open((dir / "leak-marker").c_str(), O_RDONLY);
    ASSERT_GE(leaky, 0);
    // ls -l of ls's own /proc/self/fd shows each descriptor as "N -> target".
    auto result = runner.runCapturing("/bin/ls", {"-l", "/proc/self/fd/"}, {.captureOutput = true});
    ::close(leaky);
    ASSERT_TRUE(result && result->stdoutData);
    const std::string& listing = *result->stdoutData;
    EXPECT_EQ(listing.find("leak-marker"), std::string::npos) << listing;
    // With no stdinFd given, standard input is /dev/null.
    EXPECT_NE(listing.find(" 0 -> /dev/null"), std::string::npos) << listing;
    // 0, 1, 2 and ls's own directory handle; nothing else.
    std::size_t entries = 0;
    // Counts the " -> " of each entry; each search resumes just past the previous match.
    for (std::size_t pos = listing.find(" -> "); pos != std::string::npos; pos = listing.find(" -> ", pos + 1))
        ++entries;
    EXPECT_LE(entries, 4u) << listing;
}

TEST_F(ProcessRunnerTest, AFinishedRunKeepsNoDescriptorOpen)
{
    auto openDescriptors = [] {
        std::size_t count = 0;
        // The iterator's own directory handle is open during both counts, so it cancels out.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            ++count;
        return count;
    };
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::vector<std::string> arguments;
        std::optional<double> timeout;
    };
    const Case cases[] = {
        {"exited", kShell, {"-c", "echo out; echo err >&2"}, std::nullopt},
        {"timed out", kShell, {"-c", "exec sleep 30"}, 0.2},
        {"launch failed", "/nonexistent/tool", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = openDescriptors();
        ProcessRunner runner; // still alive: whatever it holds would show
        (void)runner.runCapturing(c.program, c.arguments, {.timeoutSeconds = c.timeout, .captureOutput = true});
        // Equal counts for an exit, a timeout kill and a failed launch show the run closed every
        // descriptor it opened.
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A child writing into our private folders creates files for its user alone, whatever our
// umask; other children keep ours. Our own umask is read back untouched.
TEST_F(ProcessRunnerTest, PrivateFilesAreTheOwnersAloneAndOthersFollowOurUmask)
{
    test::TempDir dir;
    struct Case {
        mode_t umask;
        bool privateFiles;
        mode_t expected;
    };
    // Each case holds our umask, the privateFiles flag and the resulting mode; the shell's
    // redirect asks for 0666, so 022 gives 0644, 002 gives 0664, and private files come out 0600
    // whatever our umask.
    for (const Case c : {Case{022, true, 0600}, Case{022, false, 0644}, Case{002, false, 0664}}) {
        SCOPED_TRACE(std::to_string(c.umask) + (c.privateFiles ? " private" : " shared"));
        // umask returns the previous mask, restored right after the run and before any ASSERT can
        // leave the loop.
        const mode_t previous = ::umask(c.umask);
        EXPECT_EQ(fileCreationMask(), c.umask);
        const auto file = dir / "made";
        ProcessRunner child;
        // With sh -c, the word after the script becomes $0, so the path reaches the script without
        // being quoted into its text.
        auto ran = child.runCapturing(kShell, {"-c", "echo made > \"$0\"", file.string()},
                                      {.privateFiles = c.privateFiles});
        ::umask(previous);
        ASSERT_TRUE(ran && ran->exitCode == 0);
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(c.expected));
        EXPECT_EQ(fileCreationMask(), previous) << "the child's umask reached us";
        std::filesystem::remove(file);
    }
}

TEST_F(ProcessRunnerTest, EnvironmentIsInheritedWithOverrides)
{
    std::string out;
    auto result = runner.runCapturing(
        "/usr/bin/env", {},
        {.environment = ProcessRunner::Environment{{"KESTROVA_PROBE", "yes"}, {"SVT_LOG", "2"}},
         .onStdout = [&](std::string_view chunk) { out += chunk; }});
    ASSERT_TRUE(result);
    // The leading line feed anchors the match to a whole line, not the tail of another variable.
    EXPECT_NE(out.find("\nKESTROVA_PROBE=yes\n"), std::string::npos) << out;
    // LC_ALL=C.UTF-8 is present though the request never set it.
    EXPECT_NE(out.find("LC_ALL=C.UTF-8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SVT_LOG=2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("SVT_LOG=1\n"), std::string::npos) << out;
    // PATH, when we have one, reaches the child unchanged.
    if (const char* path = ::getenv("PATH")) {
        EXPECT_NE(out.find(std::string("PATH=") + path + "\n"), std::string::npos);
    }
}

TEST_F(ProcessRunnerTest, StreamingDeliversLinesInOrderAndFlushesTheLastOne)
{
    std::vector<std::string> events;
    std::mutex lock;
    // The test guards events with a lock because the callbacks for the two streams may run on
    // different threads.
    auto note = [&](std::string e) {
        std::lock_guard guard(lock);
        events.push_back(std::move(e));
    };
    std::string out;
    auto result = runner.runCapturing(
        kShell, {"-c", "printf 'one\\ntw' >&2; sleep 0.05; printf 'o\\r\\n\\nthree' >&2; printf data"},
        {.onStdout = [&](std::string_view chunk) { out += chunk; },
         .onStderrLine = [&](std::string_view line) { note("line:" + std::string(line)); },
         .onStdoutEnd = [&] { note("stdout end"); },
         .onStderrEnd = [&] { note("stderr end"); }});
    ASSERT_TRUE(result);
    EXPECT_EQ(out, "data");
    EXPECT_EQ(result->stdoutData, std::nullopt);
    // The tail keeps the inner \r and the empty line.
    EXPECT_EQ(result->stderrTail, "one\ntwo\r\n\nthree");
    std::vector<std::string> stderrEvents;
    int stdoutEnds = 0;
    // Only the stderr events keep a fixed order among themselves; the stdout end can fall anywhere
    // among them, so it is counted apart.
    for (const auto& e : events)
        e == "stdout end" ? void(++stdoutEnds) : stderrEvents.push_back(e);
    EXPECT_EQ(stdoutEnds, 1);
    EXPECT_EQ(stderrEvents,
              (std::vector<std::string>{"line:one", "line:two\r", "line:", "line:three", "stderr end"}));
}

TEST_F(ProcessRunnerTest, StreamingDropsALineLongerThanTheSplitterLimit)
{
    std::vector<std::string> lines;
    auto result = runner.runCapturing(
        kShell, {"-c", "echo first >&2; head -c 70000 /dev/zero | tr '\\0' y >&2; echo >&2; echo next >&2"},
        {.onStderrLine = [&](std::string_view line) { lines.emplace_back(line); }});
    ASSERT_TRUE(result);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "next"}));
    // The tail keeps bytes rather than split lines, so it still holds the long line and ends with
    // next.
    EXPECT_TRUE(result->stderrTail.ends_with("\nnext"));
}

TEST_F(ProcessRunnerTest, SlowConsumerOfOneStreamDoesNotStallTheOther)
{
    // Standard error floods while the output handler is blocked until that flood is read.
    std::promise<void> errorsDone;
    std::size_t errorBytes = 0;
    // 2000000 bytes of stderr is far more than a pipe buffer holds, so the shell blocks on stderr
    // unless it is read while the stdout handler is stuck.
    ProcessRunner::RunRequest request{kShell, {"-c", "echo first; head -c 2000000 /dev/zero >&2; echo second"}};
    auto done = errorsDone.get_future();
    std::string out;
    request.onStdout = [&](std::string_view chunk) {
        // The first stdout chunk waits until onStderrEnd fires; were both streams read on one
        // thread, this wait could never finish and would fail after 10 s.
        if (out.empty()) {
            EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
        }
        out += chunk;
    };
    request.onStderr = [&](std::string_view chunk) { errorBytes += chunk.size(); };
    request.onStderrEnd = [&] { errorsDone.set_value(); };
    auto status = runner.run(request);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(errorBytes, 2000000u);
    EXPECT_EQ(out, "first\nsecond\n");
}

TEST_F(ProcessRunnerTest, StandardInputAndDescriptor3AreTheCallersAndNothingElseLeaks)
{
    test::TempDir dir;
    auto input = makePipe();
    ASSERT_TRUE(input);
    // O_EXCL ensures a fresh file; O_CLOEXEC keeps our copy from reaching the child except as fd3.
    UniqueFd file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    // cat copies standard input to descriptor 3, then ls reports which descriptors the shell's
    // child holds.
    ProcessRunner::RunRequest request{kShell, {"-c", "cat >&3; ls /proc/self/fd/ | sort -n | tr '\\n' ' '"}};
    request.stdinFd = input->readEnd.get();
    request.fd3 = file.get();
    std::string listing;
    request.onStdout = [&](std::string_view chunk) { listing += chunk; };
    // Our copy of the read end goes at launch, so the child alone holds it.
    request.onLaunched = [&] { input->readEnd.reset(); };
    std::thread writer([&] {
        (void)::write(input->writeEnd.get(), "frames", 6);
        input->writeEnd.reset(); // end of input ends `cat`
    });
    auto status = runner.run(request);
    writer.join();
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->exitCode, 0);
    // Our read end is already reset, which shows onLaunched ran.
    EXPECT_FALSE(input->readEnd.valid());
    EXPECT_EQ(test::readFile(dir / "out"), "frames");
    // ls sees 0-3 and its own directory handle.
    EXPECT_EQ(listing, "0 1 2 3 4 ");
}

// The death signal follows the thread that launched the child: a child that must finish on end
// of input survives it, any other dies with it.
TEST_F(ProcessRunnerTest, OnlyAChildThatSurvivesOurExitOutlivesTheLaunchingThread)
{
    for (bool survives : {true, false}) {
        SCOPED_TRACE(survives ? "survives" : "dies with us");
        test::TempDir dir;
        auto input = makePipe();
        ASSERT_TRUE(input);
        UniqueFd file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        SpawnRequest spawn{"/bin/sh", {"-c", "read line; echo \"$line\" >&3"}, mergedEnvironment({}), 2, 2};
        spawn.stdinFd = input->readEnd.get();
        spawn.fd3 = file.get();
        spawn.survivesOurExit = survives;
        SysResult<pid_t> pid = std::unexpected(SysError{"not run", 0});
        // Spawning on a thread that is joined at once means the launching thread has ended before
        // any input is written.
        std::thread([&] { pid = spawnProcess(spawn); }).join();
        ASSERT_TRUE(pid);
        // Closing our read end leaves the child as its only holder.
        input->readEnd.reset();
        // The other child blocks in `read` until its death signal: no input can race it.
        if (survives) {
            (void)::write(input->writeEnd.get(), "alive\n", 6);
            input->writeEnd.reset();
        }
        int status = 0;
        // The child ends on its own or by its death signal; either way waitpid reaps it here.
        ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
        if (survives) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(test::readFile(dir / "out"), "alive\n");
        } else {
            // This child got SIGKILL when its launching thread ended, before anything reached its
            // read, so the file stays empty.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_EQ(test::readFile(dir / "out"), "");
        }
    }
}

} // namespace
} // namespace kestrova::base
