/*
 * Builds engine-backed jobs: the factory hands each job its shared staging record, and each job
 * wraps one engine ConversionJob built from the request. run notes the destination in the record
 * before handing over to the engine; cancel forwards straight to it.
 */
#include "Kestrova/queue/conversion_job_factory.h"

#include "converter_engine/conversion_job.h"

namespace kestrova::app {

namespace {

class EngineConversionJob final : public ConversionJobHandle {
public:
    // Members initialize in declaration order, so m_destination reads outputDirectory and source
    // before m_job's initializer moves them; reordering the fields would read moved-from values.
    EngineConversionJob(ConversionJobRequest request, std::shared_ptr<StagingFolderRecord> stagingRecord)
        : m_stagingRecord(std::move(stagingRecord))
        , m_destination(request.outputDirectory.value_or(request.source.parent_path()))
        , m_job(engine::ConversionRequest{std::move(request.source), std::move(request.task), std::move(request.tools),
                                          std::move(request.outputDirectory), request.capabilityPolicy,
                                          std::move(request.expectedFastCutPlan),
                                          engine::MediaInputPolicy::unrestricted},
                engine::ConversionJobHooks{.workRootOverride = std::move(request.workRootOverride)})
    {
    }

    std::expected<std::filesystem::path, engine::JobFailure> run(const engine::JobCallbacks& callbacks) override
    {
        // The note's result is discarded, so a failed note never stops the run.
        if (m_stagingRecord)
            (void)m_stagingRecord->note(m_destination); // best effort: the engine's own sweep still runs
        return m_job.run(callbacks);
    }

    void cancel(double graceSeconds) override { m_job.cancel(graceSeconds); }

private:
    std::shared_ptr<StagingFolderRecord> m_stagingRecord;
    std::filesystem::path m_destination;
    engine::ConversionJob m_job;
};

} // namespace

std::shared_ptr<ConversionJobHandle> EngineConversionJobFactory::makeJob(ConversionJobRequest request)
{
    // Every job from one factory shares the same record; a null record means no job notes
    // anything.
    return std::make_shared<EngineConversionJob>(std::move(request), m_stagingRecord);
}

} // namespace kestrova::app
