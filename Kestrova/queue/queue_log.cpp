#include "Kestrova/queue/queue_log.h"

#include "converter_engine/platform/logger.h"

#include <string>

namespace kestrova::app {

namespace {

platform::Logger handoff(platform::LogRouter* router)
{
    return platform::Logger(std::string(platform::kLogSubsystem), "handoff", router);
}

} // namespace

void QueueLog::budgetExceeded() const
{
    handoff(m_router).log("intake refused: resource budget exceeded");
}

void QueueLog::unauthenticatedTranscription() const
{
    handoff(m_router).log("intake refused: transcription requested by an unauthenticated source");
}

void QueueLog::externalStaged(std::string_view actionName) const
{
    handoff(m_router).log("external intake staged rather than inheriting action=%{public}s", actionName);
}

void QueueLog::staged(std::int64_t videos) const
{
    handoff(m_router).log("intake staged \u2014 videos=%{public}ld", videos);
}

void QueueLog::hevcBlocked() const
{
    handoff(m_router).log("HEVC intake blocked by encoder capability policy");
}

void QueueLog::noUsableTranscriptionModel() const
{
    platform::Logger(std::string(platform::kLogSubsystem), "transcription", m_router)
        .log("transcription blocked \u2014 no usable model");
}

void QueueLog::confirmationChanged() const
{
    handoff(m_router).log("scanned intake refused: confirmation changed while scanning");
}

void QueueLog::stagedDuplicates(std::int64_t videos) const
{
    handoff(m_router).log("staged assignment dropped duplicates \u2014 videos=%{public}ld", videos);
}

void QueueLog::noResolvableAction() const
{
    handoff(m_router).log("staged start with no resolvable action");
}

void QueueLog::superseded(std::int64_t folders) const
{
    handoff(m_router).log("folder intake superseded \u2014 folders=%{public}ld", folders);
}

void QueueLog::pendingReplaced(std::int64_t videos) const
{
    handoff(m_router).log("pending intake replaced \u2014 videos=%{public}ld", videos);
}

void QueueLog::noVideosFound() const
{
    handoff(m_router).log("folder intake found no videos");
}

void QueueLog::addedNothing(std::int64_t duplicates) const
{
    handoff(m_router).log("intake added nothing \u2014 duplicates=%{public}ld", duplicates);
}

} // namespace kestrova::app
