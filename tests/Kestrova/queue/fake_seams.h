// Test doubles for the subsystems the queue reaches through its seams: engine jobs, frame
// export, transcription and the trim editor host. Each records what it was asked.
#pragma once

#include "Kestrova/queue/conversion_job_factory.h"
#include "Kestrova/queue/frames_job.h"
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/queue/trim_review.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrova::app::fakes {

// Outputs beside their sources: the destination most tests need.
inline const OutputDestination::Resolution kSameFolder{OutputDestination::SameFolder{}};

// The grace a fake job was cancelled with, written on one thread and read on another.
class CancelRecord {
public:
    void record(double graceSeconds)
    {
        std::lock_guard lock(m_mutex);
        m_grace = graceSeconds;
    }
    std::optional<double> grace() const
    {
        std::lock_guard lock(m_mutex);
        return m_grace;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<double> m_grace;
};

// Reports the scripted events, then returns the scripted outcome; `cancel` turns the outcome
// into a cancelled failure, as the engine's job does.
class FakeConversionJob final : public ConversionJobHandle {
public:
    std::expected<std::filesystem::path, engine::JobFailure> outcome = std::filesystem::path("/out/clip-h264.mp4");
    std::vector<std::optional<double>> progress;

    std::expected<std::filesystem::path, engine::JobFailure> run(const engine::JobCallbacks& callbacks) override
    {
        ++runs;
        for (auto fraction : progress) {
            if (callbacks.onProgress)
                callbacks.onProgress(fraction);
        }
        if (cancelledWith())
            return std::unexpected(engine::JobFailure{"encode", std::nullopt, "Cancelled", true});
        return outcome;
    }
    void cancel(double graceSeconds) override { m_cancel.record(graceSeconds); }
    // The grace of the cancellation; any thread.
    std::optional<double> cancelledWith() const { return m_cancel.grace(); }

    std::atomic<int> runs = 0;

private:
    CancelRecord m_cancel;
};

class FakeConversionJobFactory final : public ConversionJobFactory {
public:
    std::shared_ptr<ConversionJobHandle> makeJob(ConversionJobRequest request) override
    {
        requests.push_back(std::move(request));
        jobs.push_back(std::make_shared<FakeConversionJob>());
        return jobs.back();
    }
    std::vector<ConversionJobRequest> requests;
    std::vector<std::shared_ptr<FakeConversionJob>> jobs;
};

class FakeFrameExtractionJob final : public FrameExtractionJob {
public:
    std::expected<FrameExtractionResult, engine::JobFailure> outcome = FrameExtractionResult{"/out/clip-frames", {}};

    std::expected<FrameExtractionResult, engine::JobFailure> run(const FrameExtractionCallbacks& callbacks) override
    {
        if (callbacks.onPhase)
            callbacks.onPhase(FrameExtractionPhase::analyzing);
        if (cancelledWith())
            return std::unexpected(engine::JobFailure{"frames", std::nullopt, "Cancelled", true});
        return outcome;
    }
    void cancel(double graceSeconds) override { m_cancel.record(graceSeconds); }
    std::optional<double> cancelledWith() const { return m_cancel.grace(); }

private:
    CancelRecord m_cancel;
};

class FakeFramesJobFactory final : public FramesJobFactory {
public:
    std::shared_ptr<FrameExtractionJob> makeJob(FramesJobRequest request) override
    {
        requests.push_back(std::move(request));
        jobs.push_back(std::make_shared<FakeFrameExtractionJob>());
        return jobs.back();
    }
    std::vector<FramesJobRequest> requests;
    std::vector<std::shared_ptr<FakeFrameExtractionJob>> jobs;
};

// Its input preparation ends when the test says (`completeInput`); its run returns the
// scripted outcome, or a cancelled error once cancelled.
class FakeTranscriptionJob final : public TranscriptionJob {
public:
    explicit FakeTranscriptionJob(std::optional<MediaFileIdentity> expected) : m_expected(expected) {}
    void cancel() override
    {
        ++cancels;
        cancels.notify_all();
    }
    std::optional<MediaFileIdentity> expectedSource() const override { return m_expected; }
    void bindInput(std::optional<MediaFileIdentity> expected,
                   std::function<void(TranscriptionInputBinding)> done) override
    {
        std::lock_guard lock(m_mutex);
        boundWith = expected;
        m_done = std::move(done);
    }
    std::optional<TranscriptionInputBinding> bindingResult() const override
    {
        std::lock_guard lock(m_mutex);
        return m_binding;
    }
    // Ends the preparation: records the binding and calls the queue's completion.
    void completeInput(TranscriptionInputBinding binding = {})
    {
        std::function<void(TranscriptionInputBinding)> done;
        {
            std::lock_guard lock(m_mutex);
            m_binding = binding;
            done = std::move(m_done);
        }
        if (done)
            done(binding);
    }
    // A preparation the test never ended keeps the queue's completion, which holds the job as
    // a real pending preparation does; the factory lets go of it when the test is over.
    void forgetCompletion()
    {
        std::function<void(TranscriptionInputBinding)> done;
        {
            std::lock_guard lock(m_mutex);
            done = std::move(m_done);
        }
    }
    TranscriptionOutcome run(const TranscriptionCallbacks& callbacks) override
    {
        for (const auto& stage : stages) {
            if (callbacks.onStage)
                callbacks.onStage(stage);
        }
        if (blockUntilCancelled)
            cancels.wait(0);
        if (cancels > 0)
            return std::unexpected(TranscriptionError{TranscriptionError::Kind::cancelled, "Cancelled."});
        return outcome;
    }

    std::atomic<int> cancels = 0;
    bool blockUntilCancelled = false; // set before the run starts
    std::optional<std::optional<MediaFileIdentity>> boundWith;
    std::vector<TranscriptionStage> stages;
    TranscriptionOutcome outcome = std::filesystem::path("/out/clip.transcript.txt");

private:
    mutable std::mutex m_mutex;
    std::optional<MediaFileIdentity> m_expected;
    std::function<void(TranscriptionInputBinding)> m_done;
    std::optional<TranscriptionInputBinding> m_binding;
};

// Builds jobs only while `available` is set, like a pipeline that may lack its tools.
class FakeTranscriptionJobFactory final : public TranscriptionJobFactory {
public:
    ~FakeTranscriptionJobFactory() override
    {
        for (const auto& job : jobs)
            job->forgetCompletion();
    }
    bool available = true;
    std::shared_ptr<TranscriptionJob> makeJob(const std::filesystem::path& source, const TranscriptionRequest& request,
                                              const TranscriptDestinationResolution& destination) override
    {
        sources.push_back(source);
        requests.push_back(request);
        destinations.push_back(destination);
        if (!available)
            return nullptr;
        jobs.push_back(std::make_shared<FakeTranscriptionJob>(std::nullopt));
        return jobs.back();
    }
    std::vector<std::filesystem::path> sources;
    std::vector<TranscriptionRequest> requests;
    std::vector<TranscriptDestinationResolution> destinations;
    std::vector<std::shared_ptr<FakeTranscriptionJob>> jobs;
};

// Keeps the callbacks so a test can play the user's Apply or export.
class FakeTrimReviewHost final : public TrimReviewHost {
public:
    void showTrimEditor(const TrimEditorRequest& request, const std::optional<engine::Tools>&,
                        ApplyCallback apply) override
    {
        editorRequests.push_back(request);
        lastApply = std::move(apply);
    }
    void showFastCutReview(const FastCutReviewRequest& request, const std::optional<engine::Tools>&,
                           ExportCallback exportPlans, ConversionCallback convert) override
    {
        reviewRequests.push_back(request);
        lastExport = std::move(exportPlans);
        lastConvert = std::move(convert);
    }
    std::vector<TrimEditorRequest> editorRequests;
    std::vector<FastCutReviewRequest> reviewRequests;
    ApplyCallback lastApply;
    ExportCallback lastExport;
    ConversionCallback lastConvert;
};

} // namespace kestrova::app::fakes
