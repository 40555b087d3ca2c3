// Runs one external program as a child process: piped output, time-out, cancellation
// that escalates from SIGTERM to SIGKILL, and bounded capture. Every child dies with the
// thread that ran it, so none outlives a killed program.
#pragma once

#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/processes/process_result.h"
#include "kestrova_base/text/bounded_tail_buffer.h"
#include "kestrova_base/text/line_splitter.h"
#include "kestrova_base/threads/cancel_token.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::base {

// One runner runs at most one child, once. `run` and the convenience runs block the
// calling thread until the child has ended and its output is drained (the reader threads
// are joined before they return); handlers run on one reader thread per pipe, each
// stream's chunks one at a time and in order. The runner is cancelled by its own `cancel`
// or by the token it was made with; `cancel` and `cancellationOutcome` may be called from
// any thread at any time.
class ProcessRunner {
public:
    using ChunkHandler = std::function<void(std::string_view bytes)>;
    using TextHandler = std::function<void(std::string_view text)>; // valid UTF-8
    using LineHandler = std::function<void(std::string_view line)>;
    using EndHandler = std::function<void()>;
    // Added to (or replacing entries of) the inherited environment.
    using Environment = std::vector<std::pair<std::string, std::string>>;

    struct RunRequest {
        std::filesystem::path executable;   // used as given, no PATH search, no shell
        std::vector<std::string> arguments; // passed as they are
        std::optional<double> timeoutSeconds; // absent, zero or negative: none
        std::optional<Environment> environment;
        bool mergeStderr = false; // standard error into the standard-output pipe
        // The child's standard input (a pipe's read end, say) and its descriptor 3; both stay
        // the caller's, who may close them once `run` has launched (onLaunched).
        int stdinFd = -1; // -1: /dev/null
        int fd3 = -1;     // -1: none
        // The child keeps running when this process dies, so it can finish on end of input;
        // cancel still reaches it.
        bool survivesOurExit = false;
        // Files the child creates are its user's alone (umask 077).
        bool privateFiles = false;
        EndHandler onLaunched; // on the calling thread, right after the launch
        ChunkHandler onStdout;
        ChunkHandler onStderr; // never called when merged
        EndHandler onStdoutEnd;
        EndHandler onStderrEnd;
    };

    struct RunStatus {
        int exitCode = 0; // exit status, or the number of the signal that ended the child
        bool cancelled = false;
        bool timedOut = false;
        bool outputIncomplete = false;
        bool killedBySignal = false; // exitCode is then the signal's number
        bool operator==(const RunStatus&) const = default;
    };

    // How long the output of an ended child is waited for: in slices, while it moves.
    struct DrainTiming {
        std::chrono::milliseconds slice{5000};
        std::chrono::milliseconds limit{60000};
    };

    ProcessRunner();
    explicit ProcessRunner(DrainTiming drain);
    // Also cancelled, with the token's grace, once the token is; a runner made with a
    // cancelled token launches nothing.
    explicit ProcessRunner(const CancelToken& cancel);
    ProcessRunner(const CancelToken& cancel, DrainTiming drain);
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Absent when the runner was cancelled before launch; the error is the launch failure
    // (missing or non-executable program, no resources), passed on unchanged.
    [[nodiscard]] std::expected<std::optional<RunStatus>, SysError> run(RunRequest request);

    // Never blocks: sends SIGTERM to the child, its process group (it leads one of its own)
    // and its direct children, and arms SIGKILL for after `graceSeconds`. Before `run`,
    // makes `run` launch nothing.
    void cancel(double graceSeconds);

    std::optional<CancellationOutcome> cancellationOutcome() const;

    // What the convenience run does with the child's output. Standard error always goes into
    // a 256 KiB tail, of which 30 lines are reported.
    struct CaptureOptions {
        std::optional<double> timeoutSeconds; // absent, zero or negative: none
        std::optional<Environment> environment;
        bool captureOutput = false; // standard output into a 4 MiB tail: ProcessResult::stdoutData
        bool mergeStderr = false;   // standard error into the standard-output stream
        int stdinFd = -1;           // as RunRequest::stdinFd
        bool privateFiles = false;  // as RunRequest::privateFiles
        TextHandler onText;         // standard output decoded, one text per chunk
        ChunkHandler onStdout;      // standard output as bytes
        LineHandler onStderrLine;   // standard error line by line (65,536 bytes at most); not when merged
        EndHandler onStdoutEnd;
        EndHandler onStderrEnd; // after the last line
    };

    // The one way to run a child and collect what it said.
    [[nodiscard]] std::expected<ProcessResult, SysError> runCapturing(const std::filesystem::path& executable,
                                                        const std::vector<std::string>& arguments,
                                                        CaptureOptions options);

    // The standard-output handler of runCapturing, for other callers of `run`.
    static void forwardOutput(std::string_view chunk, bool capture, BoundedTailBuffer& buffer,
                              const TextHandler& onText);
    // Appends to the tail and passes each completed line on, in order.
    static void forwardLines(std::string_view chunk, BoundedTailBuffer& tail, LineSplitter& splitter,
                             const LineHandler& onLine);
    // Passes the unfinished last line, if any, then calls `completion`.
    static void finishLines(LineSplitter& splitter, const LineHandler& onLine, const EndHandler& completion = {});

private:
    struct State;
    std::shared_ptr<State> m_state;
    DrainTiming m_drain;
    CancelToken m_cancel;
    CancelToken::Registration m_cancelRegistration; // after m_cancel: removed first
};

} // namespace kestrova::base
