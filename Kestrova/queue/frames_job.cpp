/*
 * Adapts the engine's frame extraction job to the queue's FrameExtractionJob interface. The
 * factory builds one EngineFramesJob per request and hands each the same optional staging record.
 * `run` converts the queue's callbacks into the engine's, notes the output destination in the
 * record, then runs the engine job and repackages its published folder and manifest. `cancel` goes
 * straight to the engine job.
 */
#include "Kestrova/queue/frames_job.h"

#include "Kestrova/queue/staging_folder_record.h"

#include "converter_engine/frame_export/frame_extraction_job.h"

namespace kestrova::app {

namespace {

// Maps the engine's phases one to one. The trailing return handles a value outside the named
// cases, which the switch does not cover, and reports it as publishing.
FrameExtractionPhase queuePhase(engine::FrameExtractionPhase phase)
{
    switch (phase) {
    case engine::FrameExtractionPhase::analyzing:
        return FrameExtractionPhase::analyzing;
    case engine::FrameExtractionPhase::extracting:
        return FrameExtractionPhase::extracting;
    case engine::FrameExtractionPhase::publishing:
        return FrameExtractionPhase::publishing;
    }
    return FrameExtractionPhase::publishing;
}

class EngineFramesJob final : public FrameExtractionJob {
public:
    // Members initialise in declaration order, so `m_destination` reads `outputFolder` before
    // `m_job` moves it out; putting `m_job` first would leave it reading a moved-from optional.
    // With no output folder and a source of /a/b.mov, the destination is /a.
    EngineFramesJob(FramesJobRequest request, std::shared_ptr<StagingFolderRecord> stagingRecord)
        : m_stagingRecord(std::move(stagingRecord))
        , m_destination(request.outputFolder.value_or(request.source.parent_path()))
        , m_job(std::move(request.source), std::move(request.options), std::move(request.outputFolder),
                std::move(request.tools),
                engine::FrameExtractionHooks{.workRootOverride = std::move(request.workRootOverride)})
    {
    }

    std::expected<FrameExtractionResult, engine::JobFailure> run(const FrameExtractionCallbacks& callbacks) override
    {
        // The engine calls these on its own threads while `run` lasts; the queue's callbacks
        // outlive the call.
        engine::FrameExtractionCallbacks forwarded;
        forwarded.onWarning = callbacks.onWarning;
        forwarded.onProgress = callbacks.onProgress;
        if (callbacks.onPhase)
            forwarded.onPhase = [&callbacks](engine::FrameExtractionPhase phase) {
                callbacks.onPhase(queuePhase(phase));
            };
        // Noted before the engine starts, so a staging folder left by a killed run sits in a
        // recorded destination.
        if (m_stagingRecord)
            (void)m_stagingRecord->note(m_destination); // best effort: the engine's own sweep still runs
        auto published = m_job.run(forwarded);
        // The engine's failure is passed on unchanged.
        if (!published)
            return std::unexpected(std::move(published.error()));
        return FrameExtractionResult{std::move(published->directory), std::move(published->manifest)};
    }

    // The engine's cancel token: never blocks, stops the running ffmpeg after the grace.
    void cancel(double graceSeconds) override { m_job.cancel(graceSeconds); }

private:
    std::shared_ptr<StagingFolderRecord> m_stagingRecord;
    std::filesystem::path m_destination;
    engine::FrameExtractionJob m_job;
};

} // namespace

std::shared_ptr<FrameExtractionJob> EngineFramesJobFactory::makeJob(FramesJobRequest request)
{
    return std::make_shared<EngineFramesJob>(std::move(request), m_stagingRecord);
}

} // namespace kestrova::app
