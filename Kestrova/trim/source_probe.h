// What the trim editor learns about its source before any edit: length, chapters, audio,
// timeline start, and whether the picture may be shown to trim on. The ffprobe run happens
// on a thread the editor owns and is cancelled when the editor closes.
#pragma once

#include "Kestrova/queue/trim_review.h"
#include "converter_engine/local_media_probe.h"
#include "converter_engine/tools.h"
#include "kestrova_base/threads/cancel_token.h"

#include <QUuid>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::base {
class OwnedThreads;
}

namespace kestrova::app {

class MainExecutor;

struct SourceProbeState {
    std::optional<double> duration; // only a present, finite, positive probed length
    std::string probeMessage;
    std::vector<engine::MediaChapter> chapters;
    bool hasAudio = false;
    std::optional<double> timelineStart;
    // The file the preview may open; the gate has passed.
    std::optional<std::filesystem::path> previewSource;
    std::optional<std::string> previewMessage;
    bool operator==(const SourceProbeState&) const = default;
};

// The state before anything is known: the length is being read.
SourceProbeState initialSourceProbeState();

// The containers the preview admits: the families whose demuxers never open another resource,
// with a timeline that starts at 0.
bool isPreviewContainer(const engine::MediaInfo& info);

// Whether the preview may show the file: a known length, at least one video stream, every
// video stream named and none HEVC, and an admitted container.
bool passesPreviewGate(const engine::MediaInfo& info, const std::optional<double>& duration);

// Applies one probe outcome to `state` and gives the events it logs, in order. Pure.
std::vector<TrimDiagnosticsEvent> applyProbeResult(SourceProbeState& state,
                                                   const std::expected<engine::MediaInfo, engine::MediaProbeError>& result,
                                                   const std::filesystem::path& source, const QUuid& requestID);

// One probe of one editor showing. GUI thread; the probe runs on a thread started in
// `threads`, which must outlive this object, and reports back through `executor`.
class SourceProbe {
public:
    static constexpr double kTimeoutSeconds = 30;
    static constexpr double kCancelGraceSeconds = 5;

    using StateChanged = std::function<void(const SourceProbeState&)>;

    SourceProbe(QUuid requestID, std::filesystem::path source, std::optional<engine::Tools> tools,
                TrimDiagnosticsRecorder& recorder, MainExecutor& executor, base::OwnedThreads& threads);
    SourceProbe(const SourceProbe&) = delete;
    SourceProbe& operator=(const SourceProbe&) = delete;
    ~SourceProbe();

    // Logs the editor's start and reads the source; `changed` hears every new state. Once.
    void probeSource(StateChanged changed);
    // Logs the close and ends a running ffprobe (SIGTERM, SIGKILL after the grace); a result
    // that still arrives changes nothing. Never blocks.
    void tearDown();
    // The same without the log line, for an owner that logs the close itself.
    void cancel();

    const SourceProbeState& state() const { return m_state; }

private:
    void finish(const std::expected<engine::MediaInfo, engine::MediaProbeError>& result);

    QUuid m_requestID;
    std::filesystem::path m_source;
    std::optional<engine::Tools> m_tools;
    TrimDiagnosticsRecorder& m_recorder;
    MainExecutor& m_executor;
    base::OwnedThreads& m_threads;
    base::CancelToken m_cancel;
    std::shared_ptr<SourceProbe*> m_self; // cleared when this goes, so late results drop
    SourceProbeState m_state = initialSourceProbeState();
    StateChanged m_changed;
    bool m_started = false;
    bool m_closed = false;
};

} // namespace kestrova::app
