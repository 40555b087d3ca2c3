/*
 * Reads a trim source with ffprobe on an owned thread and folds the result into a
 * SourceProbeState: length, chapters, audio, timeline start and whether the preview may open the
 * file. probeSource starts the run once; the result is posted back to the GUI thread, where finish
 * applies it through applyProbeResult, logs its one event and tells the listener. A shared pointer
 * to the object, cleared in the destructor, lets late results find it gone, while tearDown or
 * cancel mark it closed so a result still arriving is ignored.
 */
#include "Kestrova/trim/source_probe.h"

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/trim/preview_texts.h"
#include "Kestrova/queue/trim_time_text.h"
#include "kestrova_base/threads/owned_thread.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>

namespace kestrova::app {

namespace {

using Operation = TrimDiagnosticsOperation;
using Outcome = TrimDiagnosticsOutcome;

// ffprobe's demuxer names of the admitted families, as it prints them.
constexpr std::array<std::string_view, 4> kPreviewContainers{"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "flv", "avi"};
constexpr double kTimelineStartTolerance = 0.05;

std::string lowered(std::string text)
{
    // Characters go through unsigned char so std::tolower gets a valid value for bytes above 127.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isUsableVideoCodec(const std::optional<std::string>& codec)
{
    if (!codec)
        return false;
    const std::string name = lowered(*codec);
    // Case-insensitive, so "HEVC" is rejected; an empty codec name counts as unknown and is
    // rejected too.
    return !name.empty() && name != "hevc" && name != "h265";
}

TrimDiagnosticsEvent event(Operation operation, Outcome outcome, const QUuid& id)
{
    return TrimDiagnosticsEvent{operation, outcome, id, 0, std::nullopt};
}

} // namespace

SourceProbeState initialSourceProbeState()
{
    SourceProbeState state;
    state.probeMessage = std::string(kReadingVideoLengthText);
    return state;
}

bool isPreviewContainer(const engine::MediaInfo& info)
{
    // The container must equal one of the demuxer names as a whole string, not just contain it.
    if (!info.container || std::ranges::find(kPreviewContainers, *info.container) == kPreviewContainers.end())
        return false;
    // A missing timeline start fails; a start of 0.04 s passes and one of -0.06 s does not.
    return info.timelineStart && std::abs(*info.timelineStart) <= kTimelineStartTolerance;
}

bool passesPreviewGate(const engine::MediaInfo& info, const std::optional<double>& duration)
{
    // Every video stream must pass, and a file without video fails.
    return duration && !info.videoCodecs.empty() && std::ranges::all_of(info.videoCodecs, isUsableVideoCodec)
        && isPreviewContainer(info);
}

std::vector<TrimDiagnosticsEvent> applyProbeResult(SourceProbeState& state,
                                                   const std::expected<engine::MediaInfo, engine::MediaProbeError>& result,
                                                   const std::filesystem::path& source, const QUuid& requestID)
{
    if (!result) {
        auto failed = event(Operation::preview, Outcome::failed, requestID);
        // The probe's own error, not a job's step: logged as an other reason.
        failed.error = presets::TrimDiagnostics::OtherError{};
        // A length read earlier keeps its message; only an unknown length becomes unreadable.
        if (!state.duration)
            state.probeMessage = std::string(kLengthUnreadableText);
        state.previewMessage = std::string(kPreviewUnavailableText);
        return {failed};
    }
    const engine::MediaInfo& info = *result;
    state.chapters = info.chapters;
    state.hasAudio = info.hasAudio;
    state.timelineStart = info.timelineStart;
    const auto d = info.durationSeconds;
    // Zero, negative, NaN and infinite lengths all leave the duration unset.
    if (d && std::isfinite(*d) && *d > 0) {
        state.duration = *d;
        state.probeMessage = videoLengthText(trimTimeText(*d));
    } else {
        state.probeMessage = std::string(kLengthUnknownText);
    }
    // The gate is checked against the stored duration, set just above only from a valid length.
    if (!passesPreviewGate(info, state.duration)) {
        state.previewMessage = std::string(kPreviewUnsuitedText);
        return {event(Operation::preview, Outcome::rejected, requestID)};
    }
    // NOTE: whether the picture really plays is the player's readiness to tell; here the
    // file has only to be one the player is allowed to open.
    state.previewSource = source;
    return {event(Operation::preview, Outcome::succeeded, requestID)};
}

SourceProbe::SourceProbe(QUuid requestID, std::filesystem::path source, std::optional<engine::Tools> tools,
                         TrimDiagnosticsRecorder& recorder, MainExecutor& executor, base::OwnedThreads& threads)
    : m_requestID(requestID)
    , m_source(std::move(source))
    , m_tools(std::move(tools))
    , m_recorder(recorder)
    , m_executor(executor)
    , m_threads(threads)
    , m_self(std::make_shared<SourceProbe*>(this))
{
}

// Clearing the shared pointer makes any result still posted to the executor find nothing and drop.
SourceProbe::~SourceProbe()
{
    *m_self = nullptr;
    m_cancel.cancel(kCancelGraceSeconds);
}

void SourceProbe::probeSource(StateChanged changed)
{
    if (m_started)
        return;
    m_started = true;
    m_changed = std::move(changed);
    m_recorder.record(event(Operation::editor, Outcome::started, m_requestID));
    // Without tools no thread starts; the listener hears the unavailable message at once and no
    // further state follows.
    if (!m_tools) {
        m_state.probeMessage = std::string(kVideoToolsUnavailableText);
        if (m_changed)
            m_changed(m_state);
        return;
    }
    std::weak_ptr<SourceProbe*> self = m_self;
    // The thread gets copies of the source, ffprobe path and cancel token plus a weak pointer,
    // never the object itself.
    m_threads.start([self, source = m_source, ffprobe = m_tools->ffprobe, cancel = m_cancel,
                     &executor = m_executor] {
        auto result = engine::MediaProbe::probeLocalFilesCancellable(source, ffprobe, cancel, kTimeoutSeconds, true);
        // The result is applied on the GUI thread through the executor, and only if the object
        // still exists.
        executor.post([self, result = std::move(result)] {
            auto alive = self.lock();
            if (alive && *alive)
                (*alive)->finish(result);
        });
    });
}

void SourceProbe::finish(const std::expected<engine::MediaInfo, engine::MediaProbeError>& result)
{
    // After tearDown, cancel or destruction has started, a result arriving late changes neither
    // state nor log.
    if (m_closed || m_cancel.isCancelled())
        return;
    for (const auto& logged : applyProbeResult(m_state, result, m_source, m_requestID))
        m_recorder.record(logged);
    if (m_changed)
        m_changed(m_state);
}

void SourceProbe::tearDown()
{
    // Logs the close at most once; a second call, or one after cancel, does nothing.
    if (m_closed)
        return;
    m_recorder.record(event(Operation::editor, Outcome::closed, m_requestID));
    cancel();
}

void SourceProbe::cancel()
{
    m_closed = true;
    m_cancel.cancel(kCancelGraceSeconds);
}

} // namespace kestrova::app
