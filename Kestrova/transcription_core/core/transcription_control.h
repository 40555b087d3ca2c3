// The cancellation handle of one transcription run: a flag that only ever goes from clear to
// set, and what a cancel reaches: the run's task, its audio extraction and its probe.
#pragma once

#include "Kestrova/transcription_core/core/transcription_error.h"
#include "converter_engine/conversion_job.h"
#include "kestrova_base/threads/cancel_token.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrova::transcription {

// Shared by the job, the pipeline and the queue (hold it in a shared_ptr). Every member may be
// called from any thread; the lock guards the fields only and is never held while cancelling.
class TranscriptionControl {
public:
    TranscriptionControl() = default;
    TranscriptionControl(const TranscriptionControl&) = delete;
    TranscriptionControl& operator=(const TranscriptionControl&) = delete;

    // Sets the flag and cancels the bound task, if any. Any number of times.
    void cancel();

    // Records the run's task; cancels it at once when the control is already cancelled.
    void bind(base::CancelToken task);

    // The extraction job and the probe (the token its runner stops on) while they run. Either
    // is cancelled at once, with kGraceSeconds, when the control already is; the clear calls
    // forget them again whatever the work's outcome.
    void registerExtraction(std::shared_ptr<engine::ConversionJob> job);
    void clearExtraction();
    void registerProbe(base::CancelToken probe);
    void clearProbe();

    // What a stopped ffmpeg or ffprobe is given after SIGTERM.
    static constexpr double kGraceSeconds = 5.0;

    bool isCancelled() const;

    // cancelled when this control or `other` is; reads the two flags one after the other,
    // never holding both locks.
    [[nodiscard]] std::expected<void, TranscriptionError> throwIfCancelled(const TranscriptionControl* other = nullptr) const;

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
    std::shared_ptr<engine::ConversionJob> m_extraction;
    std::optional<base::CancelToken> m_probe;
    std::optional<base::CancelToken> m_task;
};

} // namespace kestrova::transcription
