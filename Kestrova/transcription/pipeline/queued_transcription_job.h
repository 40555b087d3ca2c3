// One queued transcription: the completed request, the job's own pipeline and control, and the
// source opened in the background and bound once.
#pragma once

#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/transcription/pipeline/transcription_pipeline.h"
#include "kestrova_base/threads/owned_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace kestrova::transcription {

// What a binding is checked against: the identity recorded at intake, or the failure it met.
using ExpectedInput = std::variant<MediaFileIdentity, TranscriptionError>;

// Every member may be called from any thread; `run` blocks.
class TranscriptionJob final : public app::TranscriptionJob {
public:
    struct Parts {
        std::filesystem::path source;
        TranscriptionRequest request; // already completed
        TranscriptDestination::Resolution destination;
        std::shared_ptr<TranscriptionPipeline> pipeline;
    };
    // Starts opening the source on `threads`.
    TranscriptionJob(Parts parts, std::weak_ptr<base::OwnedThreads> threads);
    ~TranscriptionJob() override;

    void cancel() override;
    std::optional<app::MediaFileIdentity> expectedSource() const override;
    void bindInput(std::optional<app::MediaFileIdentity> expected,
                   std::function<void(app::TranscriptionInputBinding)> done) override;
    std::optional<app::TranscriptionInputBinding> bindingResult() const override;
    [[nodiscard]] app::TranscriptionOutcome run(const app::TranscriptionCallbacks& callbacks) override;

    // Waits for the opening, then binds it unless something is bound already; every call
    // returns the first binding. Blocks.
    [[nodiscard]] TranscriptionInputResult boundInput(std::optional<ExpectedInput> expected);

    const TranscriptionRequest& request() const;
    const std::shared_ptr<TranscriptionControl>& control() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
    std::weak_ptr<base::OwnedThreads> m_threads;
};

} // namespace kestrova::transcription
