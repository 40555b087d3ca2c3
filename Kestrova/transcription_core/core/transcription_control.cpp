// The run's cancellation handle.
#include "Kestrova/transcription_core/core/transcription_control.h"

namespace kestrova::transcription {

void TranscriptionControl::cancel()
{
    // The pointers are copied under the lock so the cancels below run without it; the shared_ptr
    // copy keeps the job alive even if clearExtraction runs meanwhile.
    std::shared_ptr<engine::ConversionJob> extraction;
    std::optional<base::CancelToken> probe;
    std::optional<base::CancelToken> task;
    {
        std::lock_guard lock(m_lock);
        // The flag is set in the same critical section as the copies, so a concurrent register
        // call either sees the flag or has its object copied here, and no cancel is missed.
        m_cancelled = true;
        extraction = m_extraction;
        probe = m_probe;
        task = m_task;
    }
    // Outside the lock: stopping a child may take the job's own lock.
    if (extraction)
        extraction->cancel(kGraceSeconds);
    if (probe)
        probe->cancel(kGraceSeconds);
    if (task)
        task->cancel();
}

void TranscriptionControl::registerExtraction(std::shared_ptr<engine::ConversionJob> job)
{
    bool cancelled = false;
    {
        std::lock_guard lock(m_lock);
        m_extraction = job;
        cancelled = m_cancelled;
    }
    // A null job is recorded but leaves nothing to cancel.
    if (cancelled && job)
        job->cancel(kGraceSeconds);
}

void TranscriptionControl::clearExtraction()
{
    std::lock_guard lock(m_lock);
    // Drops only this control's reference to the job.
    m_extraction.reset();
}

void TranscriptionControl::registerProbe(base::CancelToken probe)
{
    bool cancelled = false;
    {
        std::lock_guard lock(m_lock);
        m_probe = probe;
        cancelled = m_cancelled;
    }
    if (cancelled)
        probe.cancel(kGraceSeconds);
}

void TranscriptionControl::clearProbe()
{
    std::lock_guard lock(m_lock);
    m_probe.reset();
}

void TranscriptionControl::bind(base::CancelToken task)
{
    bool cancelled = false;
    {
        std::lock_guard lock(m_lock);
        m_task = task;
        cancelled = m_cancelled;
    }
    if (cancelled)
        task.cancel();
}

bool TranscriptionControl::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

std::expected<void, TranscriptionError> TranscriptionControl::throwIfCancelled(const TranscriptionControl* other) const
{
    // With other null only this control's flag counts; each flag is read under its own lock in
    // turn.
    if (isCancelled() || (other != nullptr && other->isCancelled()))
        return std::unexpected(TranscriptionError::Code::cancelled);
    return {};
}

} // namespace kestrova::transcription
