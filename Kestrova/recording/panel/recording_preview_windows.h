// What the panel controller needs of the recording preview: its window, to leave it out of
// recordings, and closing it before a system prompt or when it shows a stale recording.
// GUI thread.
#pragma once

#include <filesystem>
#include <optional>

class QWidget;

namespace kestrova::app {

class RecordingPreviewWindows {
public:
    virtual ~RecordingPreviewWindows() = default;
    // The preview's window when it exists, else nullptr.
    virtual QWidget* window() const = 0;
    virtual void close() = 0;
    // Closes the preview unless it shows `savedURL` while no take is active.
    virtual void closeIfStale(const std::optional<std::filesystem::path>& savedURL, bool takeActive) = 0;
};

} // namespace kestrova::app
