// The queue's log lines, in the "handoff", "engine" and "transcription" categories. Kept apart
// from the Qt sources: counts, action names and extensions are public values, a file's label
// is private and tool output is redacted before it gets here.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova::base {
class LogRouter;
}

namespace kestrova::app {

// Never renumber.
enum class JobLogCategory { engine, transcription };

// Cheap to copy; any thread.
class QueueLog {
public:
    // Null router: the process-wide one.
    explicit QueueLog(base::LogRouter* router) : m_router(router) {}

    void budgetExceeded() const;
    void unauthenticatedTranscription() const;
    void externalStaged(std::string_view actionName) const;
    void staged(std::int64_t videos) const;
    void hevcBlocked() const;
    void noUsableTranscriptionModel() const;
    void confirmationChanged() const;
    void stagedDuplicates(std::int64_t videos) const;
    void noResolvableAction() const;
    void superseded(std::int64_t folders) const;
    void pendingReplaced(std::int64_t videos) const;
    void noVideosFound() const;
    void addedNothing(std::int64_t duplicates) const;
    void stagedStart(std::string_view logName, std::int64_t assigned, std::int64_t dropped) const;

    // Job runs.
    void conversionStart(std::string_view logName, std::string_view input) const;
    void actionStart(JobLogCategory category, std::string_view action, std::string_view input) const;
    void jobCompleted(std::string_view action, std::string_view output) const;
    void jobCancelled(JobLogCategory category, std::string_view step) const;
    void transcriptionFailed(std::string_view step) const;
    void jobFailed(std::string_view step, std::string_view exitCode, std::string_view fileLabel) const;
    void jobStderr(std::string_view line) const;
    void jobProbe(std::int64_t width, std::int64_t height, std::string_view audio, std::int64_t seconds,
                  bool hdr) const;
    void hdrSource(std::string_view action) const;
    void jobWarning(std::string_view text) const;
    void framesWarning(std::string_view rawValue) const;
    void transcriptionKeyMissing() const;
    void uploadConsentMissing(std::string_view kind) const;

private:
    base::LogRouter* m_router;
};

} // namespace kestrova::app
