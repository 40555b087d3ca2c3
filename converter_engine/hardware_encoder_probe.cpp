/*
 * Finds out once, on a background thread, whether an H.264 VA-API encode works. It runs a short
 * ffmpeg encode against each existing render node from renderD128 to renderD135 in turn and stops
 * at the first that succeeds. The shared State holds the answer, the winning node and the
 * callbacks queued before the answer was known. start launches the thread at most once, wait
 * blocks on the condition variable, and destruction cancels the run and joins it.
 */
#include "converter_engine/hardware_encoder_probe.h"

#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/threads/owned_thread.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::engine {

using base::ProcessRunner;

namespace {

constexpr int kFirstRenderNode = 128;
constexpr int kLastRenderNode = 135;

} // namespace

struct HardwareEncoderProbe::State {
    Setup setup;
    mutable std::mutex lock;
    std::condition_variable finished;
    bool started = false;
    int runs = 0;
    std::optional<bool> available;
    std::optional<std::filesystem::path> node; // the one that encoded
    std::vector<Completion> waiting;
    base::CancelToken stop; // cancelled when the probe is destroyed
    base::OwnedThread thread;

    std::optional<std::filesystem::path> probeNodes()
    {
        using Clock = std::chrono::steady_clock;
        // One deadline covers every node, so each run gets only the time still left.
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(setup.boundSeconds));
        for (int n = kFirstRenderNode; n <= kLastRenderNode; ++n) {
            const auto node = setup.deviceFolder / ("renderD" + std::to_string(n));
            // Nodes that do not exist are skipped without spending time.
            if (::access(node.c_str(), F_OK) != 0)
                continue;
            double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
            if (remaining <= 0)
                return std::nullopt;
            ProcessRunner runner(stop);
            auto result = runner.runCapturing(setup.ffmpeg, probeArguments(node), {.timeoutSeconds = remaining});
            // Once the probe is being destroyed, the search ends with no node, even after a
            // successful run.
            if (stop.isCancelled())
                return std::nullopt;
            // A nonzero exit, a failed launch or a cancelled run moves on to the next node.
            if (result && result->exitCode == 0 && !result->wasCancelled)
                return node;
        }
        return std::nullopt;
    }

    void run()
    {
        std::optional<std::filesystem::path> found = probeNodes();
        const bool ok = found.has_value();
        std::vector<Completion> completions;
        {
            std::lock_guard guard(lock);
            available = ok;
            node = std::move(found);
            // Callbacks are taken under the lock but called after it is released, so a callback
            // may call back into the probe without blocking on the lock.
            completions.swap(waiting);
            finished.notify_all();
        }
        for (auto& completion : completions)
            completion(ok);
    }
};

HardwareEncoderProbe::HardwareEncoderProbe(Setup setup) : m_state(std::make_shared<State>())
{
    m_state->setup = std::move(setup);
}

HardwareEncoderProbe::~HardwareEncoderProbe()
{
    // Cancelling first stops a running ffmpeg. The join must finish before the State the thread
    // points at is released.
    m_state->stop.cancel(0.5);
    m_state->thread.join();
}

void HardwareEncoderProbe::start(Completion onDone)
{
    std::optional<bool> known;
    {
        std::lock_guard guard(m_state->lock);
        known = m_state->available;
        if (!known && onDone)
            m_state->waiting.push_back(std::move(onDone));
        // `started` keeps the thread to a single launch, so runCount stays 0 or 1.
        if (!m_state->started) {
            m_state->started = true;
            ++m_state->runs;
            // The thread holds a raw State pointer; this is valid because the destructor joins the
            // thread while m_state still owns the State.
            m_state->thread = base::OwnedThread([state = m_state.get()] { state->run(); });
        }
    }
    // An answer already known is delivered at once, on the caller's thread and outside the lock.
    if (known && onDone)
        onDone(*known);
}

std::optional<bool> HardwareEncoderProbe::result() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->available;
}

bool HardwareEncoderProbe::wait()
{
    start();
    std::unique_lock guard(m_state->lock);
    // Starts the probe if needed and blocks until run stores the answer.
    m_state->finished.wait(guard, [&] { return m_state->available.has_value(); });
    return *m_state->available;
}

std::optional<std::filesystem::path> HardwareEncoderProbe::renderNode() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->node;
}

int HardwareEncoderProbe::runCount() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->runs;
}

HardwareEncoderProbe& HardwareEncoderProbe::shared(const std::filesystem::path& ffmpeg)
{
    // NOTE: never destroyed, so exit does not wait for a probe in flight.
    static HardwareEncoderProbe* probe = new HardwareEncoderProbe(Setup{ffmpeg});
    return *probe;
}

std::vector<std::string> HardwareEncoderProbe::probeArguments(const std::filesystem::path& node)
{
    // Encodes three frames of a generated test pattern on the node and discards them in the null
    // muxer. Exit code 0 is the only success signal.
    return {"-hide_banner", "-v", "error", "-vaapi_device", node.string(),
            "-f", "lavfi", "-i", "testsrc2=s=256x144:r=30:d=0.2",
            "-vf", "format=nv12,hwupload", "-c:v", "h264_vaapi", "-rc_mode", "CQP", "-qp", "26",
            "-frames:v", "3", "-f", "null", "-"};
}

} // namespace kestrova::engine
