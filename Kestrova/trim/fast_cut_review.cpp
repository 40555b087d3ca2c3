/*
 * Runs one Fast cut review. planEntries logs the start and each blocked entry, then planNext walks
 * the request's entries in order, skips those with an issue, and gives each one a ConversionJob on
 * a planning thread. The job's result is posted back through FastCutPlanningThreads. storeResult
 * then files it as a plan or a failure text and calls planNext for the next file, so at most one
 * job runs at a time. The shared Planning state links the review to that continuation:
 * reviewClosed sets cancelled and stops the running job, and the destructor clears the review
 * pointer so late results are only logged. Export and conversion hand their results to the
 * callbacks, then call dismiss.
 */
#include "Kestrova/trim/fast_cut_review.h"

#include "Kestrova/kit/queued_call.h"
#include "converter_engine/conversion_job.h"
#include "presets_model/trim_diagnostics.h"

#include <chrono>
#include <mutex>

namespace kestrova::app {

namespace TrimDiagnostics = presets::TrimDiagnostics;
using Operation = TrimDiagnostics::Operation;
using Outcome = TrimDiagnostics::Outcome;
using Clock = std::chrono::steady_clock;

namespace {

// The engine stops a cancelled plan's child with this much time after SIGTERM.
constexpr double kCancelGraceSeconds = 5.0;

std::string idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toStdString();
}

// Every diagnostic from the review goes out with the gui role and no scope. Count, plan, error and
// elapsed time default to empty, so each caller passes only what its operation has.
void record(Operation operation, Outcome outcome, const QUuid& id, std::int64_t count = 0,
            const std::optional<engine::FastCut::Plan>& plan = std::nullopt,
            const std::optional<TrimDiagnostics::Error>& error = std::nullopt, double elapsedSeconds = 0)
{
    TrimDiagnostics::record(operation, outcome, idText(id), TrimDiagnostics::Role::gui, TrimDiagnostics::Scope::none,
                            count, plan, error, elapsedSeconds);
}

// The text shown under a failed file. A job failure shows the tail of the child's stderr;
// otherwise the failure is read as a FastCut::Failure and shows that failure's message.
std::string failureText(const engine::FastCutPlanningFailure& failure)
{
    if (const auto* job = std::get_if<engine::JobFailure>(&failure))
        return job->stderrTail;
    return std::string(engine::FastCut::message(std::get<engine::FastCut::Failure>(failure)));
}

TrimDiagnostics::Error logError(const engine::FastCutPlanningFailure& failure)
{
    // Wraps whichever alternative the failure holds, so the log keeps the kind of failure and not
    // just its text.
    return std::visit([](const auto& value) { return TrimDiagnostics::Error{value}; }, failure);
}

double secondsSince(Clock::time_point start)
{
    // Uses the steady clock, so a change of the wall clock during planning does not skew the
    // logged time.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

// What the planning thread and the review share. `cancelled` and `job` are read from the
// planning thread's continuation too; `review` is touched on the GUI thread only.
struct FastCutReview::Planning {
    // Guards cancelled and job. review is not under the lock because it is only touched on the GUI
    // thread.
    std::mutex mutex;
    bool cancelled = false;
    // The job planning right now, or null between files; reviewClosed needs it to stop the child.
    std::shared_ptr<engine::ConversionJob> job;
    // Null once the review is destroyed, so a continuation that outlives the review only logs.
    FastCutReview* review = nullptr;
};

FastCutReview::FastCutReview(FastCutReviewRequest request, std::optional<engine::Tools> tools, ExportCallback onExport,
                             ConversionCallback onConversion, std::function<void()> dismiss,
                             FastCutPlanningThreads& planning, QObject* parent)
    : QObject(parent),
      m_request(std::move(request)),
      m_tools(std::move(tools)),
      m_onExport(std::move(onExport)),
      m_onConversion(std::move(onConversion)),
      m_dismiss(std::move(dismiss)),
      m_planning(planning),
      m_state(std::make_shared<Planning>())
{
    // Continuations reach the review through this pointer; the destructor clears it.
    m_state->review = this;
}

FastCutReview::~FastCutReview()
{
    // Runs before the pointer is cleared, so a running job is cancelled and the end is logged
    // first. A later result then sees both cancelled and no review.
    reviewClosed();
    m_state->review = nullptr;
}

// A stored plan wins over a failure, and both win over the entry's own issue. An entry with none
// of these is pending, which is also where it stays when no tools were given.
FastCutReview::Condition FastCutReview::condition(const FastCutReviewRequest::Entry& entry) const
{
    if (m_plans.contains(entry.id))
        return Condition::planned;
    if (m_failures.contains(entry.id))
        return Condition::failed;
    if (entry.issue)
        return Condition::blocked;
    return Condition::pending;
}

bool FastCutReview::anyPlanWidened() const
{
    return std::any_of(m_plans.begin(), m_plans.end(),
                       [](const auto& entry) { return entry.second.widenedToWholeFile(); });
}

bool FastCutReview::canExport() const
{
    // For example: planning has finished with two plans and one of them widened to the whole file.
    // Export then stays off until the whole-file toggle is on. With no plans, Export stays off
    // whatever the toggle says.
    return !m_loading && !m_plans.empty() && (!anyPlanWidened() || m_acceptWholeFile);
}

bool FastCutReview::canChooseConversion(const FastCutReviewRequest::Entry& entry)
{
    // An entry with an issue can still become a conversion when it carries clips.
    return !entry.issue || entry.clips.has_value();
}

void FastCutReview::setAcceptWholeFile(bool accept)
{
    // Setting the same value again emits nothing, so it causes no extra refresh.
    if (m_acceptWholeFile == accept)
        return;
    m_acceptWholeFile = accept;
    emit stateChanged();
}

void FastCutReview::planEntries()
{
    if (m_started)
        return;
    m_started = true;
    // The count includes the blocked entries.
    record(Operation::review, Outcome::started, m_request.id, static_cast<std::int64_t>(m_request.entries.size()));
    for (const auto& entry : m_request.entries) {
        // Blocked entries are logged as rejected here and are never planned.
        if (entry.issue)
            record(Operation::plan, Outcome::rejected, entry.id);
    }
    // Without tools nothing can be planned: loading ends at once and every ready file stays
    // pending.
    if (!m_tools) {
        finishLoading();
        return;
    }
    planNext();
}

void FastCutReview::planNext()
{
    const auto& entries = m_request.entries;
    // m_next only moves forward, so each entry is planned at most once.
    while (m_next < entries.size() && entries[m_next].issue)
        ++m_next;
    {
        std::lock_guard lock(m_state->mutex);
        // Reaching the end of the list or a close ends loading instead of starting another job.
        // This is read under the lock because cancelled is shared.
        if (m_next == entries.size() || m_state->cancelled) {
            finishLoading();
            return;
        }
    }
    // m_next moves past this entry before the job starts, so the next call resumes after it.
    const FastCutReviewRequest::Entry& entry = entries[m_next++];
    const auto start = Clock::now();
    record(Operation::plan, Outcome::started, entry.id);

    // Planning runs with software HEVC marked unavailable and with unrestricted media input.
    engine::EncoderCapabilityPolicy policy;
    policy.softwareHEVC = engine::SoftwareHEVCSource::unavailable;
    auto job = std::make_shared<engine::ConversionJob>(
        engine::ConversionRequest{entry.source, engine::MediaTask::fastCut(entry.trim), *m_tools, std::nullopt, policy,
                                  std::nullopt, engine::MediaInputPolicy::unrestricted});
    {
        std::lock_guard lock(m_state->mutex);
        // Published before the thread starts, so a close from this point on can cancel this job.
        m_state->job = job;
    }
    // The continuation goes through the thread owner, which outlives this review, so a result
    // that arrives after the sheet closed is still logged as cancelled.
    m_planning.threads().start([job, state = m_state, context = &m_planning, id = entry.id, start] {
        // Runs on the planning thread and blocks there until there is a plan or a failure.
        auto result = job->planFastCut();
        postQueued(context, [state, id, start, result = std::move(result)]() mutable {
            const double elapsed = secondsSince(start);
            bool cancelled = false;
            {
                std::lock_guard lock(state->mutex);
                cancelled = state->cancelled;
                // The job is dropped whether or not the review was cancelled, so reviewClosed
                // never cancels a job that has already finished.
                state->job.reset();
            }
            // A closed or destroyed review only logs the file as cancelled. A review that is still
            // alive but closed also ends loading, and no further entry is started.
            if (cancelled || !state->review) {
                record(Operation::plan, Outcome::cancelled, id, 0, std::nullopt, std::nullopt, elapsed);
                if (state->review)
                    state->review->finishLoading();
                return;
            }
            // storeResult goes on to plan the next entry.
            state->review->storeResult(id, std::move(result), elapsed);
        });
    });
}

void FastCutReview::storeResult(const QUuid& entryID,
                                std::expected<engine::FastCut::Plan, engine::FastCutPlanningFailure> result,
                                double elapsedSeconds)
{
    // A success logs the plan. A failure logs its kind and keeps its text for the row.
    if (result) {
        record(Operation::plan, Outcome::succeeded, entryID, 0, *result, std::nullopt, elapsedSeconds);
        m_plans.emplace(entryID, std::move(*result));
    } else {
        record(Operation::plan, Outcome::failed, entryID, 0, std::nullopt, logError(result.error()), elapsedSeconds);
        m_failures.emplace(entryID, failureText(result.error()));
    }
    // The sheet shows this file's row before planNext starts the next file or ends loading.
    emit stateChanged();
    planNext();
}

void FastCutReview::finishLoading()
{
    // Only the first call emits.
    if (!m_loading)
        return;
    m_loading = false;
    emit stateChanged();
}

void FastCutReview::exportPlans()
{
    // Ignored once the review has closed.
    if (!canExport() || m_closed)
        return;
    // If the callback refuses the plans, the sheet stays open and m_changed shows the changed
    // notice.
    if (m_onExport(m_plans)) {
        // Set before dismiss, so the sheet closes as accepted and the review logs succeeded.
        m_completed = true;
        emit stateChanged();
        m_dismiss();
        return;
    }
    m_changed = true;
    emit stateChanged();
}

void FastCutReview::chooseConversion(const QUuid& entryID)
{
    const auto found = std::find_if(m_request.entries.begin(), m_request.entries.end(),
                                    [&](const auto& entry) { return entry.id == entryID; });
    // Nothing happens for an unknown id, a blocked entry without clips, or a closed review.
    if (found == m_request.entries.end() || !canChooseConversion(*found) || m_closed)
        return;
    m_completed = true;
    m_onConversion(found->id, found->trim);
    m_dismiss();
}

void FastCutReview::cancel()
{
    // The close that follows reaches reviewClosed through the sheet's finished signal.
    m_dismiss();
}

void FastCutReview::reviewClosed()
{
    // Called from the sheet's finished signal, the sheet's destructor and this class's destructor;
    // only the first call acts.
    if (m_closed)
        return;
    m_closed = true;
    std::shared_ptr<engine::ConversionJob> running;
    {
        std::lock_guard lock(m_state->mutex);
        // Set under the lock, so a result that arrives later is logged as cancelled instead of
        // being stored.
        m_state->cancelled = true;
        running = m_state->job;
    }
    // The job is cancelled outside the lock; its child gets kCancelGraceSeconds after SIGTERM.
    if (running)
        running->cancel(kCancelGraceSeconds);
    // The count is the number of plans stored by the time of the close.
    record(Operation::review, m_completed ? Outcome::succeeded : Outcome::cancelled, m_request.id,
           static_cast<std::int64_t>(m_plans.size()));
}

} // namespace kestrova::app
