// One source and one media task turned into one verified output.
//
// Typical use, on a thread the caller owns:
//
//     ConversionJob job(ConversionRequest{source, MediaTask::convert(preset), tools, std::nullopt, policy});
//     JobCallbacks callbacks;
//     callbacks.onProgress = [&](std::optional<double> fraction) { /* reader thread: hop to the GUI */ };
//     std::expected<std::filesystem::path, JobFailure> published = job.run(callbacks);
//
// and from any other thread, at any time: `job.cancel(5)`, or cancel a parent token the job
// was made with (the queue's, say), which reaches every job made with it.
#pragma once

#include "converter_engine/conversion_job_hooks.h"
#include "converter_engine/conversion_request.h"
#include "converter_engine/fast_cut_planning.h"
#include "converter_engine/job_callbacks.h"
#include "converter_engine/job_failure.h"
#include "kestrova_base/threads/cancel_token.h"

#include <expected>
#include <filesystem>
#include <optional>

namespace kestrova::engine {

// A job runs once, blocking the thread that runs it. `cancel` and `isCancelled` may be
// called from any thread at any time, also before and after the run.
class ConversionJob {
public:
    explicit ConversionJob(ConversionRequest request, ConversionJobHooks hooks = {});
    // Also cancelled, with the parent's grace, whenever `parent` is.
    ConversionJob(ConversionRequest request, const base::CancelToken& parent, ConversionJobHooks hooks = {});

    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    // Runs the job once: checks, production into a hidden partial file, verification and
    // publication under a free name. Blocks until the output is published (its location is
    // returned) or the job has failed; nothing it made is left behind either way. Never
    // throws: anything unexpected becomes a failure of step "internal".
    [[nodiscard]] std::expected<std::filesystem::path, JobFailure> run(const JobCallbacks& callbacks = {});

    // The keyframe plan of a Fast cut job; `cancel` stops it. Blocks while ffprobe runs. A later
    // `run` of this job takes the plan and its probe as they are while the source's stamp is
    // unchanged (the plan is also the run's expected plan), instead of planning again.
    [[nodiscard]] std::expected<FastCut::Plan, FastCutPlanningFailure> planFastCut();

    // Sets the cancelled flag (never cleared) and stops the child running now, if any, giving
    // it `graceSeconds` after SIGTERM. Never blocks.
    void cancel(double graceSeconds);
    bool isCancelled() const;

private:
    [[nodiscard]] std::expected<std::filesystem::path, JobFailure> runUnchecked(const JobCallbacks& callbacks);

    const ConversionRequest m_request;
    const ConversionJobHooks m_hooks;
    const base::CancelToken m_cancel;
    // Set by planFastCut, read by run; both run on the job's thread.
    std::optional<FastCut::ProbedPlan> m_plannedCut;
};

} // namespace kestrova::engine
