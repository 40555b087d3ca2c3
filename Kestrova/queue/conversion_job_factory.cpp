#include "Kestrova/queue/conversion_job_factory.h"

#include "converter_engine/conversion_job.h"

namespace kestrova::app {

namespace {

class EngineConversionJob final : public ConversionJobHandle {
public:
    explicit EngineConversionJob(ConversionJobRequest request)
        : m_job(engine::ConversionRequest{std::move(request.source), std::move(request.task), std::move(request.tools),
                                          std::move(request.outputDirectory), request.capabilityPolicy,
                                          std::move(request.expectedFastCutPlan),
                                          engine::MediaInputPolicy::unrestricted},
                engine::ConversionJobHooks{.workRootOverride = std::move(request.workRootOverride)})
    {
    }

    std::expected<std::filesystem::path, engine::JobFailure> run(const engine::JobCallbacks& callbacks) override
    {
        return m_job.run(callbacks);
    }

    void cancel(double graceSeconds) override { m_job.cancel(graceSeconds); }

private:
    engine::ConversionJob m_job;
};

} // namespace

std::shared_ptr<ConversionJobHandle> EngineConversionJobFactory::makeJob(ConversionJobRequest request)
{
    return std::make_shared<EngineConversionJob>(std::move(request));
}

} // namespace kestrova::app
