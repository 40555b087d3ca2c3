/*
 * Runs or plans a job against its own cancel token, which is a child of the parent when one is
 * given. run wraps runUnchecked so any exception becomes a failure of step "internal" that records
 * whether cancellation had been requested. planFastCut keeps the probed plan in m_plannedCut for a
 * later run.
 */
#include "converter_engine/conversion_job.h"

#include "converter_engine/engine_texts.h"
#include <exception>

namespace kestrova::engine {

ConversionJob::ConversionJob(ConversionRequest request, ConversionJobHooks hooks)
    : m_request(std::move(request)), m_hooks(std::move(hooks))
{
}

ConversionJob::ConversionJob(ConversionRequest request, const base::CancelToken& parent, ConversionJobHooks hooks)
    : m_request(std::move(request)), m_hooks(std::move(hooks)), m_cancel(parent.child())
{
}

void ConversionJob::cancel(double graceSeconds)
{
    m_cancel.cancel(graceSeconds);
}

bool ConversionJob::isCancelled() const
{
    return m_cancel.isCancelled();
}

std::expected<std::filesystem::path, JobFailure> ConversionJob::run(const JobCallbacks& callbacks)
{
    // Whatever the run made is removed by its own owners while the exception unwinds.
    try {
        return runUnchecked(callbacks);
    } catch (const std::exception& error) {
        // The last field captures whether the job was cancelled when the exception arrived.
        return std::unexpected(JobFailure{"internal", std::nullopt, unexpectedErrorText(error.what()),
                                          m_cancel.isCancelled()});
    } catch (...) {
        return std::unexpected(JobFailure{"internal", std::nullopt, std::string(kUnexpectedErrorText), m_cancel.isCancelled()});
    }
}

std::expected<FastCut::Plan, FastCutPlanningFailure> ConversionJob::planFastCut()
{
    // Any task other than a Fast cut is answered with unsupported, and no planning is done.
    const auto* fastCut = std::get_if<MediaTask::FastCut>(&m_request.task.value());
    if (!fastCut)
        return std::unexpected(FastCut::Failure::unsupported);
    // Cleared first, so a failed planning leaves no earlier plan for run to take.
    m_plannedCut.reset();
    auto planned = FastCut::planSource(m_request.source, fastCut->trim, m_request.tools.ffprobe,
                                       m_request.inputPolicy, m_cancel);
    if (!planned)
        return std::unexpected(std::move(planned.error()));
    // The stored copy keeps the probe with the plan, and the caller receives the plan moved out of
    // the local result.
    m_plannedCut = *planned;
    return std::move(planned->plan);
}

} // namespace kestrova::engine
