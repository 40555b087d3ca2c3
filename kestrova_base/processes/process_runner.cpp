#include "kestrova_base/processes/process_runner.h"

#include "kestrova_base/processes/child_processes.h"
#include "kestrova_base/processes/sys_process.h"
#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/threads/timer_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrova::base {

namespace {

constexpr std::size_t kReadChunkBytes = 256 * 1024;
constexpr int kPipeBytes = 1024 * 1024;
constexpr int kChunksPerStopCheck = 64;
constexpr double kTimeoutGraceSeconds = 1.0;

} // namespace

// The launched child. Its lock makes signalling and reaping exclusive: while `exited`
// is false the pid is unreaped, so neither it nor the pidfd can name another process.
// Lock order: a child's lock, then the runner's; never the other way round.
// Outside the anonymous namespace: State, which has linkage, holds one.
struct RunnerChild {
    std::mutex lock;
    pid_t pid = -1;
    UniqueFd pidfd;
    bool exited = false;
};

namespace {

// How far the readers got: raised when a chunk delivery begins and again when it ends.
struct DeliveryCounter {
    std::mutex lock;
    long long count = 0;
    long long inFlight = 0;

    void begin()
    {
        std::lock_guard guard(lock);
        ++count;
        ++inFlight;
    }
    void end()
    {
        std::lock_guard guard(lock);
        ++count;
        --inFlight;
    }
    std::pair<long long, long long> read()
    {
        std::lock_guard guard(lock);
        return {count, inFlight};
    }
};

// Streams that have not reached their end yet.
struct WaitGroup {
    std::mutex lock;
    std::condition_variable changed;
    int remaining = 0;

    void leave()
    {
        std::lock_guard guard(lock);
        --remaining;
        changed.notify_all();
    }
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock guard(lock);
        return changed.wait_until(guard, deadline, [&] { return remaining <= 0; });
    }
};

// The read end is non-blocking: the reader drains the pipe until EAGAIN and waits in poll only
// then, so a child that keeps the pipe full costs one system call per chunk.
void readPipe(int fd, int stopFd, const ProcessRunner::ChunkHandler& onChunk, const ProcessRunner::EndHandler& onEnd,
              DeliveryCounter& counter, WaitGroup& group)
{
    std::unique_ptr<char[]> buffer(new char[kReadChunkBytes]);
    bool mustWait = true;
    int chunksSinceStopCheck = 0;
    for (;;) {
        // A child that never lets the pipe run dry still sees the handler's removal.
        const bool checkStop = chunksSinceStopCheck >= kChunksPerStopCheck;
        if (mustWait || checkStop) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, mustWait ? -1 : 0) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return; // handler removed: no end call
            chunksSinceStopCheck = 0;
        }
        ssize_t n = ::read(fd, buffer.get(), kReadChunkBytes);
        if (n < 0 && errno == EINTR) {
            mustWait = false;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            mustWait = true;
            continue;
        }
        if (n <= 0) {
            if (onEnd)
                onEnd();
            group.leave();
            return;
        }
        mustWait = false;
        ++chunksSinceStopCheck;
        counter.begin();
        if (onChunk)
            onChunk(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        counter.end();
    }
}

// Ends a child that was launched but cannot be run on (no reader thread).
int killAndReap(RunnerChild& child)
{
    std::lock_guard guard(child.lock);
    (void)pidfdSendSignal(child.pidfd.get(), SIGKILL);
    child.exited = true;
    auto status = reapPidfd(child.pidfd.get());
    child.pidfd.reset();
    return status ? status->status : -1;
}

} // namespace

struct ProcessRunner::State {
    mutable std::mutex lock;
    bool cancelled = false;
    bool started = false;
    bool running = false;
    bool timedOut = false;
    long long affectedChildCount = 0;
    std::optional<CancellationOutcome> outcome;
    std::shared_ptr<RunnerChild> child;

    static void cancel(const std::shared_ptr<State>& state, double graceSeconds);
    static void timeOut(const std::weak_ptr<State>& weakState);
    static void escalate(const std::weak_ptr<State>& weakState, const std::weak_ptr<RunnerChild>& weakChild);
};

void ProcessRunner::State::cancel(const std::shared_ptr<State>& state, double graceSeconds)
{
    std::shared_ptr<RunnerChild> child;
    {
        std::lock_guard guard(state->lock);
        state->cancelled = true;
        if (state->started && state->running)
            child = state->child;
        else if (!state->outcome)
            state->outcome = CancellationOutcome{CancellationOutcome::Escalation::notLaunched, 0};
    }
    if (!child)
        return;

    bool signalled = false;
    {
        std::lock_guard guard(child->lock);
        if (!child->exited) {
            // Pinned first: once the child dies its children are no longer its own.
            auto children = pinChildProcesses(child->pid);
            {
                // Stored before the signal, so the end of `run` cannot record an older count.
                std::lock_guard stateGuard(state->lock);
                state->affectedChildCount = static_cast<long long>(children.size());
            }
            (void)pidfdSendSignal(child->pidfd.get(), SIGTERM);
            // The child's own group, which it leads while unreaped: whatever it started.
            (void)::kill(-child->pid, SIGTERM);
            for (const auto& pidfd : children)
                (void)pidfdSendSignal(pidfd.get(), SIGTERM);
            signalled = true;
        }
    }
    if (!signalled) {
        std::lock_guard guard(state->lock);
        if (!state->outcome)
            state->outcome = CancellationOutcome{CancellationOutcome::Escalation::notLaunched, 0};
        return;
    }
    std::weak_ptr<State> weakState = state;
    std::weak_ptr<RunnerChild> weakChild = child;
    TimerService::shared().scheduleSeconds(graceSeconds, [weakState, weakChild] { escalate(weakState, weakChild); });
}

void ProcessRunner::State::timeOut(const std::weak_ptr<State>& weakState)
{
    auto state = weakState.lock();
    if (!state)
        return;
    {
        std::lock_guard guard(state->lock);
        if (state->cancelled || !state->started || !state->running)
            return;
        state->timedOut = true;
    }
    cancel(state, kTimeoutGraceSeconds);
}

void ProcessRunner::State::escalate(const std::weak_ptr<State>& weakState, const std::weak_ptr<RunnerChild>& weakChild)
{
    auto child = weakChild.lock();
    if (!child)
        return;
    // The child lock is held throughout, so the outcome and the SIGKILL go together.
    std::lock_guard guard(child->lock);
    if (child->exited)
        return;
    if (auto state = weakState.lock()) {
        std::lock_guard stateGuard(state->lock);
        state->outcome = CancellationOutcome{CancellationOutcome::Escalation::requiredSigkill,
                                             state->affectedChildCount};
    }
    // Listed again (the child may have started more since SIGTERM) and pinned while the child
    // still owns them. The child dies first: killed after its children, a shell's `wait`
    // could return and end it with status 0 before its own SIGKILL lands.
    auto children = pinChildProcesses(child->pid);
    (void)pidfdSendSignal(child->pidfd.get(), SIGKILL);
    (void)::kill(-child->pid, SIGKILL);
    for (const auto& pidfd : children)
        (void)pidfdSendSignal(pidfd.get(), SIGKILL);
}

ProcessRunner::ProcessRunner() : ProcessRunner(CancelToken(), DrainTiming{}) {}

ProcessRunner::ProcessRunner(DrainTiming drain) : ProcessRunner(CancelToken(), drain) {}

ProcessRunner::ProcessRunner(const CancelToken& cancel) : ProcessRunner(cancel, DrainTiming{}) {}

ProcessRunner::ProcessRunner(const CancelToken& cancel, DrainTiming drain)
    : m_state(std::make_shared<State>()), m_drain(drain), m_cancel(cancel.child())
{
    // NOTE: `this` outlives the registration, whose removal waits for a running callback.
    m_cancelRegistration = m_cancel.onCancel([this] { State::cancel(m_state, m_cancel.graceSeconds()); });
}

ProcessRunner::~ProcessRunner() = default;

void ProcessRunner::cancel(double graceSeconds)
{
    m_cancel.cancel(graceSeconds);
}

std::optional<CancellationOutcome> ProcessRunner::cancellationOutcome() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->outcome;
}

// NOTE: long on purpose: launch, pin and drain share one lock order, which reads best in one place.
std::expected<std::optional<ProcessRunner::RunStatus>, SysError> ProcessRunner::run(RunRequest request)
{
    auto out = makePipe();
    if (!out)
        return std::unexpected(out.error());
    growPipe(out->readEnd.get(), kPipeBytes);
    if (auto made = setNonBlocking(out->readEnd.get()); !made)
        return std::unexpected(made.error());
    std::optional<Pipe> err;
    if (!request.mergeStderr) {
        auto made = makePipe();
        if (!made)
            return std::unexpected(made.error());
        // NOTE: taken out of the result before anything else may fail. Moved out last, g++ 12 at
        // -O3 reads the moved-out descriptors (-1) as the error's string and warns
        // (-Wfree-nonheap-object) that its destructor frees them; the result holds a pipe there.
        err.emplace(std::move(*made));
        if (auto set = setNonBlocking(err->readEnd.get()); !set)
            return std::unexpected(set.error());
    }
    auto stop = makeEventFd();
    if (!stop)
        return std::unexpected(stop.error());

    Environment overrides{{"SVT_LOG", "1"}, {"LC_ALL", "C.UTF-8"}};
    if (request.environment)
        overrides.insert(overrides.end(), request.environment->begin(), request.environment->end());
    SpawnRequest spawn{request.executable.string(), request.arguments,
                                 mergedEnvironment(overrides), out->writeEnd.get(),
                                 err ? err->writeEnd.get() : out->writeEnd.get()};
    spawn.stdinFd = request.stdinFd;
    spawn.fd3 = request.fd3;
    spawn.survivesOurExit = request.survivesOurExit;
    spawn.privateFiles = request.privateFiles;

    std::shared_ptr<RunnerChild> child;
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->started)
            return std::unexpected(SysError{"ProcessRunner::run called twice", EALREADY});
        m_state->started = true;
        if (m_state->cancelled) {
            if (!m_state->outcome)
                m_state->outcome = CancellationOutcome{CancellationOutcome::Escalation::notLaunched, 0};
            return std::optional<RunStatus>{};
        }
        // Launched under the lock, so no cancel falls between the check and the launch.
        auto pid = spawnProcess(spawn);
        if (!pid)
            return std::unexpected(pid.error());
        auto pidfd = pidfdOpen(*pid);
        if (!pidfd) {
            ::kill(*pid, SIGKILL); // still unreaped, so the pid is ours
            int ignored = 0;
            while (::waitpid(*pid, &ignored, 0) < 0 && errno == EINTR) {}
            return std::unexpected(pidfd.error());
        }
        child = std::make_shared<RunnerChild>();
        child->pid = *pid;
        child->pidfd = std::move(*pidfd);
        m_state->child = child;
        m_state->running = true;
    }
    out->writeEnd.reset();
    if (err)
        err->writeEnd.reset();
    if (request.onLaunched)
        request.onLaunched();

    DeliveryCounter counter;
    WaitGroup group;
    group.remaining = err ? 2 : 1;
    std::vector<std::thread> readers;
    try {
        readers.emplace_back(readPipe, out->readEnd.get(), stop->get(), std::cref(request.onStdout),
                             std::cref(request.onStdoutEnd), std::ref(counter), std::ref(group));
        if (err)
            readers.emplace_back(readPipe, err->readEnd.get(), stop->get(), std::cref(request.onStderr),
                                 std::cref(request.onStderrEnd), std::ref(counter), std::ref(group));
    } catch (const std::system_error& e) {
        signalEventFd(stop->get());
        for (auto& reader : readers)
            reader.join();
        killAndReap(*child);
        std::lock_guard guard(m_state->lock);
        m_state->running = false;
        return std::unexpected(SysError{"reader thread", e.code().value()});
    }

    std::optional<TimerService::Id> timer;
    if (request.timeoutSeconds && *request.timeoutSeconds > 0) {
        std::weak_ptr<State> weakState = m_state;
        timer = TimerService::shared().scheduleSeconds(*request.timeoutSeconds,
                                                       [weakState] { State::timeOut(weakState); });
    }

    (void)waitPidfdExited(child->pidfd.get());
    int exitCode = -1;
    bool killedBySignal = false;
    {
        std::lock_guard guard(child->lock);
        child->exited = true;
        if (auto status = reapPidfd(child->pidfd.get())) {
            exitCode = status->status;
            killedBySignal = status->signalled;
        }
        child->pidfd.reset(); // nothing signals a reaped child; the runner may live on
    }
    {
        std::lock_guard guard(m_state->lock);
        m_state->running = false;
    }
    if (timer)
        TimerService::shared().cancel(*timer);

    // A descendant may still hold a pipe open: wait while output keeps moving, in slices.
    using Clock = std::chrono::steady_clock;
    bool complete = false;
    const auto deadline = Clock::now() + m_drain.limit;
    long long baseline = counter.read().first;
    while (Clock::now() < deadline) {
        if (group.waitUntil(std::min(Clock::now() + m_drain.slice, deadline))) {
            complete = true;
            break;
        }
        auto [count, inFlight] = counter.read();
        if (count == baseline && inFlight < 1)
            break;
        baseline = count;
    }
    if (!complete)
        signalEventFd(stop->get());
    // NOTE: a handler still running is waited for; its captures live on this stack.
    for (auto& reader : readers)
        reader.join();

    std::lock_guard guard(m_state->lock);
    if (m_state->cancelled && !m_state->outcome)
        m_state->outcome = CancellationOutcome{CancellationOutcome::Escalation::terminatedGracefully,
                                               m_state->affectedChildCount};
    return std::optional<RunStatus>{
        RunStatus{exitCode, m_state->cancelled, m_state->timedOut, !complete, killedBySignal}};
}

namespace {

// The common part of a convenience run's result; absent status = cancelled before launch.
ProcessResult resultOf(const std::optional<ProcessRunner::RunStatus>& status)
{
    ProcessResult result;
    if (!status) {
        result.wasCancelled = true;
        return result;
    }
    result.exitCode = status->exitCode;
    result.wasCancelled = status->cancelled;
    result.timedOut = status->timedOut;
    result.outputIncomplete = status->outputIncomplete;
    result.killedBySignal = status->killedBySignal;
    return result;
}

} // namespace

std::expected<ProcessResult, SysError> ProcessRunner::runCapturing(const std::filesystem::path& executable,
                                                                   const std::vector<std::string>& arguments,
                                                                   CaptureOptions options)
{
    BoundedTailBuffer output(BoundedTailBuffer::kCapturedOutputCapacity);
    BoundedTailBuffer errors(BoundedTailBuffer::kErrorTailCapacity);
    LineSplitter splitter(LineSplitter::kStreamingLineLimit);
    RunRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.timeoutSeconds = options.timeoutSeconds;
    request.environment = std::move(options.environment);
    request.mergeStderr = options.mergeStderr;
    request.stdinFd = options.stdinFd;
    request.privateFiles = options.privateFiles;
    request.onStdout = [&](std::string_view chunk) {
        forwardOutput(chunk, options.captureOutput, output, options.onText);
        if (options.onStdout)
            options.onStdout(chunk);
    };
    request.onStdoutEnd = options.onStdoutEnd;
    request.onStderr = [&](std::string_view chunk) { forwardLines(chunk, errors, splitter, options.onStderrLine); };
    request.onStderrEnd = [&] { finishLines(splitter, options.onStderrLine, options.onStderrEnd); };
    auto status = run(std::move(request));
    if (!status)
        return std::unexpected(status.error());
    ProcessResult result = resultOf(*status);
    if (!*status)
        return result;
    if (options.captureOutput) {
        result.stdoutData = output.data();
        result.stdoutOverflowed = output.truncated();
    }
    result.stderrTail = errors.tailText(BoundedTailBuffer::kTailLines);
    return result;
}

void ProcessRunner::forwardOutput(std::string_view chunk, bool capture, BoundedTailBuffer& buffer,
                                  const TextHandler& onText)
{
    if (capture)
        buffer.append(chunk);
    if (onText)
        onText(decodeUtf8Lossy(chunk));
}

void ProcessRunner::forwardLines(std::string_view chunk, BoundedTailBuffer& tail, LineSplitter& splitter,
                                 const LineHandler& onLine)
{
    tail.append(chunk);
    for (const auto& line : splitter.feed(chunk))
        if (onLine)
            onLine(line);
}

void ProcessRunner::finishLines(LineSplitter& splitter, const LineHandler& onLine, const EndHandler& completion)
{
    if (auto last = splitter.finish(); last && onLine)
        onLine(*last);
    if (completion)
        completion();
}

} // namespace kestrova::base
