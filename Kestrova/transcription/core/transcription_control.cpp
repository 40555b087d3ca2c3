// The run's cancellation handle.
#include "Kestrova/transcription/core/transcription_control.h"

namespace kestrova::transcription {

// The token is copied under the lock and cancelled after the lock is released, so the task's
// cancel never runs while m_lock is held.
void TranscriptionControl::cancel()
{
    std::optional<platform::CancelToken> task;
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
        task = m_task;
    }
    if (task)
        task->cancel();
}

// Cancels the new token at once if cancel() came first, so a cancel reaches the task whether it
// happens before or after bind.
void TranscriptionControl::bind(platform::CancelToken task)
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

// Either this control or the optional other one being cancelled yields the cancelled error.
std::expected<void, TranscriptionError> TranscriptionControl::throwIfCancelled(const TranscriptionControl* other) const
{
    if (isCancelled() || (other != nullptr && other->isCancelled()))
        return std::unexpected(TranscriptionError::Code::cancelled);
    return {};
}

} // namespace kestrova::transcription
