/*
 * Implements a queued transcription job whose state sits in a shared Core, so threads from the
 * owned pool can open and bind the source without holding the job. The constructor starts open(),
 * on a pool thread or inline when the pool is gone. bind waits for that opening, checks it against
 * an expected identity or failure, and records the first binding. run uses that binding and relays
 * pipeline callbacks as queue types. One mutex guards the opening result, the binding and the
 * expected identity, and a condition variable signals the end of the opening.
 */
#include "Kestrova/transcription/pipeline/queued_transcription_job.h"

#include "Kestrova/transcription/pipeline/queue_transcription_values.h"

namespace kestrova::transcription {

using Code = TranscriptionError::Code;

// Shared with the job's background threads, which never hold the job itself.
struct TranscriptionJob::Core {
    Parts parts;
    std::shared_ptr<TranscriptionControl> control = std::make_shared<TranscriptionControl>();

    mutable std::mutex lock; // guards everything below
    std::condition_variable opened;
    // Empty while the opening is still under way; once set it holds success or the error, and it
    // is never cleared.
    std::optional<TranscriptionInputResult> input; // the opening's result, once it ended
    bool inputCancelled = false;
    // The first binding's result, error included; every later bind returns it unchanged.
    std::optional<TranscriptionInputResult> binding;
    // The identity given to the latest bindInput, reported by expectedSource.
    std::optional<app::MediaFileIdentity> expected;

    void open()
    {
        // Opening runs outside the lock, so a slow open does not block the other members.
        auto result = TranscriptionInput::open(parts.source);
        std::lock_guard guard(lock);
        // Cancellation or destruction may have come while the opening ran; the freshly opened
        // input is then released and replaced by a cancelled error, so nothing can bind it.
        if (control->isCancelled() || inputCancelled) {
            if (result)
                (*result)->release();
            result = std::unexpected(Code::cancelled);
        }
        input = std::move(result);
        // Wakes every caller blocked in waitForInput, which here means bind and releaseUnbound.
        opened.notify_all();
    }

    [[nodiscard]] TranscriptionInputResult waitForInput()
    {
        std::unique_lock guard(lock);
        // The constructor always starts open(), so this wait ends once that opening stores its
        // result.
        opened.wait(guard, [this] { return input.has_value(); });
        return *input;
    }

    [[nodiscard]] TranscriptionInputResult bind(std::optional<ExpectedInput> wanted)
    {
        auto opening = waitForInput();
        // The lock was dropped after waitForInput, so another thread may have bound meanwhile; the
        // binding is therefore checked again under this lock.
        std::lock_guard guard(lock);
        if (binding)
            return *binding;
        TranscriptionInputResult bound = opening;
        // Without a wanted value the opening is bound as it is. A wanted failure or a different
        // identity releases the opened input and binds an error instead, sourceChanged for a
        // mismatch.
        if (opening && wanted) {
            if (const auto* failure = std::get_if<TranscriptionError>(&*wanted)) {
                (*opening)->release();
                bound = std::unexpected(*failure);
            } else if ((*opening)->identity() != std::get<MediaFileIdentity>(*wanted)) {
                (*opening)->release();
                bound = std::unexpected(Code::sourceChanged);
            }
        }
        // Failures are recorded too, so a rejected source stays rejected for later calls.
        binding = bound;
        return bound;
    }

    // Closes an opened input that is not bound, unless it is in use at this moment.
    void releaseUnbound()
    {
        auto opening = waitForInput();
        std::lock_guard guard(lock);
        // Nothing is released when the opening failed, or when the bound input compares equal to
        // the opening, which run still needs.
        if (!opening || (binding && *binding && **binding == *opening))
            return;
        (*opening)->tryRelease();
    }
};

TranscriptionJob::TranscriptionJob(Parts parts, std::weak_ptr<base::OwnedThreads> threads)
    : m_core(std::make_shared<Core>()),
      m_threads(std::move(threads))
{
    // Core is default-constructed first and given the parts before any thread can call open().
    m_core->parts = std::move(parts);
    // With the pool gone, the opening runs on the caller's thread and the constructor blocks until
    // it ends.
    if (auto owner = m_threads.lock())
        owner->start([core = m_core] { core->open(); });
    else
        m_core->open();
}

TranscriptionJob::~TranscriptionJob()
{
    // The flag and the check share open()'s lock. Either open() sees the flag and releases its own
    // result, or it stored the result first and it is released here.
    std::lock_guard guard(m_core->lock);
    m_core->inputCancelled = true;
    // Whatever was opened, bound or not, is closed with the job (unless a copy still reads it,
    // which then closes it as it ends); an opening still under way closes itself.
    if (m_core->input && *m_core->input)
        (**m_core->input)->tryRelease();
}

void TranscriptionJob::cancel()
{
    // The control is cancelled before the flag is set, so a running pipeline and an opening both
    // see the cancellation.
    m_core->control->cancel();
    {
        std::lock_guard guard(m_core->lock);
        m_core->inputCancelled = true;
    }
    // releaseUnbound waits for the opening, so it goes to a pool thread instead of blocking the
    // caller. Without a pool nothing is released here, and the destructor still releases.
    if (auto owner = m_threads.lock())
        owner->start([core = m_core] { core->releaseUnbound(); });
}

std::optional<app::MediaFileIdentity> TranscriptionJob::expectedSource() const
{
    std::lock_guard guard(m_core->lock);
    return m_core->expected;
}

TranscriptionInputResult TranscriptionJob::boundInput(std::optional<ExpectedInput> expected)
{
    return m_core->bind(std::move(expected));
}

void TranscriptionJob::bindInput(std::optional<app::MediaFileIdentity> expected,
                                 std::function<void(app::TranscriptionInputBinding)> done)
{
    {
        std::lock_guard guard(m_core->lock);
        // Recorded before binding starts, so expectedSource answers even while the bind is still
        // pending.
        m_core->expected = expected;
    }
    std::optional<ExpectedInput> wanted;
    if (expected)
        wanted = *expected;
    // The binding thread holds the core and the completion, never the job's owner.
    auto body = [core = m_core, wanted, done = std::move(done)] {
        auto bound = core->bind(wanted);
        app::TranscriptionInputBinding binding;
        // A successful bind leaves error unset; a failure is translated into the queue's error.
        if (!bound)
            binding.error = queueError(bound.error());
        if (done)
            done(binding);
    };
    if (auto owner = m_threads.lock())
        owner->start(std::move(body));
    else
        body();
}

std::optional<app::TranscriptionInputBinding> TranscriptionJob::bindingResult() const
{
    std::lock_guard guard(m_core->lock);
    // No result until some bind has finished.
    if (!m_core->binding)
        return std::nullopt;
    app::TranscriptionInputBinding binding;
    if (!*m_core->binding)
        binding.error = queueError(m_core->binding->error());
    return binding;
}

app::TranscriptionOutcome TranscriptionJob::run(const app::TranscriptionCallbacks& callbacks)
{
    // No check is made here. If nothing was bound before, run binds the opening as it is;
    // otherwise it gets the earlier binding, error included.
    const TranscriptionInputResult input = boundInput(std::nullopt);
    base::CancelToken task;
    m_core->control->bind(task);

    TranscriptionRunCallbacks relay;
    if (callbacks.onStage)
        relay.phase = [&](const TranscriptionPhase& phase) { callbacks.onStage(queueStage(phase)); };
    if (callbacks.onProgress)
        relay.progress = [&](std::optional<double> fraction) { callbacks.onProgress(fraction); };
    if (callbacks.onAccounting)
        relay.accounting = [&](const TranscriptionAccounting& accounting) {
            // The accounting and export values are wrapped in shared const queue values before
            // they reach the queue.
            callbacks.onAccounting(std::make_shared<const app::TranscriptionAccounting>(app::TranscriptionAccounting{accounting}));
        };
    if (callbacks.onExport)
        relay.exportDone = [&](const TranscriptExport& exported) {
            callbacks.onExport(std::make_shared<const app::TranscriptExport>(app::TranscriptExport{exported}));
        };

    const Parts& parts = m_core->parts;
    auto result = parts.pipeline->transcribe(parts.source, parts.request, parts.destination, *m_core->control, input,
                                             relay, task);
    if (result)
        return *result;
    // The error is a variant. A save failure, where the transcript was produced but could not be
    // stored, gets its own translation; every other failure is a TranscriptionError.
    if (const auto* failure = std::get_if<CompletedTranscriptSaveFailure>(&result.error()))
        return std::unexpected(queueSaveFailure(*failure));
    return std::unexpected(queueError(std::get<TranscriptionError>(result.error())));
}

const TranscriptionRequest& TranscriptionJob::request() const
{
    return m_core->parts.request;
}

const std::shared_ptr<TranscriptionControl>& TranscriptionJob::control() const
{
    return m_core->control;
}

} // namespace kestrova::transcription
