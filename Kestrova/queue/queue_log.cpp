/*
 * Writes one fixed message per queue event, sending each event to one of three logger categories.
 * "handoff" records intake decisions such as refusals, staging and duplicates. "engine" records
 * job runs, and "transcription" records transcription blocks and failures. Each call builds a
 * fresh Logger from the stored router, so nothing is cached between calls. Placeholders marked
 * public appear in the log as they are, and the one marked private keeps its file label out of the
 * readable record.
 */
#include "Kestrova/queue/queue_log.h"

#include "kestrova_base/log/logger.h"

#include <string>

namespace kestrova::app {

namespace {

// A new logger for the shared subsystem and this category is built on every call.
base::Logger handoff(base::LogRouter* router)
{
    return base::Logger(std::string(base::kLogSubsystem), "handoff", router);
}

base::Logger engine(base::LogRouter* router)
{
    return base::Logger(std::string(base::kLogSubsystem), "engine", router);
}

base::Logger transcriptionLog(base::LogRouter* router)
{
    return base::Logger(std::string(base::kLogSubsystem), "transcription", router);
}

base::Logger jobLogger(JobLogCategory category, base::LogRouter* router)
{
    // The transcription category goes to the transcription logger, and every other category goes
    // to the engine logger.
    return category == JobLogCategory::transcription ? transcriptionLog(router) : engine(router);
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
    // Built inline, but this is the same subsystem and category as transcriptionLog.
    base::Logger(std::string(base::kLogSubsystem), "transcription", m_router)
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

void QueueLog::stagedStart(std::string_view logName, std::int64_t assigned, std::int64_t dropped) const
{
    // Records which preset a staged start used, how many staged items were assigned it, and how
    // many were dropped.
    handoff(m_router).log("staged start preset=%{public}s assigned=%{public}ld dropped=%{public}ld", logName, assigned,
                          dropped);
}

void QueueLog::conversionStart(std::string_view logName, std::string_view input) const
{
    engine(m_router).log("job start preset=%{public}s input=%{public}s", logName, input);
}

void QueueLog::actionStart(JobLogCategory category, std::string_view action, std::string_view input) const
{
    jobLogger(category, m_router).log("job start action=%{public}s input=%{public}s", action, input);
}

void QueueLog::jobCompleted(std::string_view action, std::string_view output) const
{
    engine(m_router).log("job completed action=%{public}s output=%{public}s", action, output);
}

void QueueLog::jobCancelled(JobLogCategory category, std::string_view step) const
{
    jobLogger(category, m_router).log("job cancelled step=%{public}s", step);
}

void QueueLog::transcriptionFailed(std::string_view step) const
{
    transcriptionLog(m_router).error("job failed step=%{public}s", step);
}

void QueueLog::jobFailed(std::string_view step, std::string_view exitCode, std::string_view fileLabel) const
{
    // Step and exit code are public while the file label is private, so the failure reason can be
    // read without exposing the file.
    engine(m_router).error("job failed step=%{public}s exit=%{public}s file=%{private}s", step, exitCode, fileLabel);
}

void QueueLog::jobStderr(std::string_view line) const
{
    engine(m_router).error("job stderr %{public}s", line);
}

void QueueLog::jobProbe(std::int64_t width, std::int64_t height, std::string_view audio, std::int64_t seconds,
                        bool hdr) const
{
    // The first two fields print as width x height: 1920 and 1080 give "1920x1080". Duration is
    // whole seconds and HDR prints as a boolean.
    engine(m_router).log("job probe %{public}ldx%{public}ld audio=%{public}s dur=%{public}lds hdr=%{bool,public}d",
                         width, height, audio, seconds, hdr);
}

void QueueLog::hdrSource(std::string_view action) const
{
    // Logged when an HDR source is converted, noting that the output will be SDR.
    engine(m_router).log("job hdr-source preset=%{public}s \u2014 output will be SDR", action);
}

void QueueLog::jobWarning(std::string_view text) const
{
    // Written at error level, while framesWarning below uses the normal level.
    engine(m_router).error("job warning: %{public}s", text);
}

void QueueLog::framesWarning(std::string_view rawValue) const
{
    engine(m_router).log("job warning frames=%{public}s", rawValue);
}

void QueueLog::transcriptionKeyMissing() const
{
    transcriptionLog(m_router).log("transcription blocked \u2014 no API key configured");
}

void QueueLog::uploadConsentMissing(std::string_view kind) const
{
    // `kind` is the consent tag chosen by noteMissingUploadConsent, "videoUpload" or
    // "audioUpload".
    transcriptionLog(m_router).log("transcription blocked \u2014 upload consent not granted kind=%{public}s", kind);
}

} // namespace kestrova::app
