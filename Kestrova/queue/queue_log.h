// The queue's log lines, in the "handoff" and "transcription" categories. Kept apart from the
// Qt sources: counts and action names are public values, file names never appear.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova::platform {
class LogRouter;
}

namespace kestrova::app {

// Cheap to copy; any thread.
class QueueLog {
public:
    // Null router: the process-wide one.
    explicit QueueLog(platform::LogRouter* router) : m_router(router) {}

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

private:
    platform::LogRouter* m_router;
};

} // namespace kestrova::app
