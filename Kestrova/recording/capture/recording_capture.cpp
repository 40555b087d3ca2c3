/*
 * Builds one X11 segment capture: it opens the X server, reads its displays and windows, and turns
 * the request's target into a capture filter. From the filter it derives the source rectangle, the
 * displays that rectangle touches and the output size, then records a one-line summary. It then
 * creates the segment writer, the screen stream and the audio, in that order; each step returns
 * its failure at once, so no later step runs and the half-built capture is released. A window or
 * app records its own process's sound, a display the system's. `isSourceAvailable` repeats the
 * first two reads to check a target again.
 */
#include "Kestrova/recording/capture/recording_capture.h"

#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/recording_diagnostics.h"
#include "Kestrova/recording/capture/x11_capture_filter.h"
#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/capture/x11_screen_stream.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/recording_geometry.h"

#include <utility>

namespace kestrova::app {

// The separator is added only once `joined` is non-empty; lines "A" and "B" at 30 fps and
// 1920x1080 give "…requestedFPS=30 output=1920x1080 displaysAtConfiguration=[A; B]".
std::string captureConfigurationSummary(RecordingMode mode, const std::vector<std::string>& displayLines,
                                        std::int64_t framesPerSecond, RecordingSize outputSize)
{
    std::string joined;
    for (const std::string& line : displayLines) joined += (joined.empty() ? "" : "; ") + line;
    return "mode=" + std::string(rawValue(mode)) + " requestedFPS=" + std::to_string(framesPerSecond) + " output="
           + std::to_string(static_cast<long long>(outputSize.width)) + "x"
           + std::to_string(static_cast<long long>(outputSize.height)) + " displaysAtConfiguration=[" + joined + "]";
}

namespace {

// What the X server or the sound server said, passed on as the service's own sentence.
std::unexpected<RecordingFailure> serviceError(const std::string& message)
{
    // Every such failure gets the kind `other` and keeps the server's message unchanged.
    return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, message}));
}

// A window or an app records the sound of its own process; a display, the system's.
PulseAudioCapture::Configuration systemAudioConfiguration(const X11CaptureFilter& filter,
                                                          const X11ShareableContent& content,
                                                          const std::string& server)
{
    // Only the server is set here; source, process ID and microphone keep their defaults, so the
    // source stays `system` unless a branch below changes it.
    PulseAudioCapture::Configuration audio;
    audio.server = server;
    // A window is looked up only for window filters; a null result, or a window without a known
    // process ID, falls through to the system's sound.
    const X11Window* window = filter.kind == X11CaptureFilter::Kind::window ? content.window(filter.windowID) : nullptr;
    if (filter.kind == X11CaptureFilter::Kind::app) {
        audio.source = PulseAudioCapture::Source::application;
        audio.processID = filter.processID;
    } else if (window && window->processID) {
        audio.source = PulseAudioCapture::Source::application;
        audio.processID = *window->processID;
    }
    return audio;
}

} // namespace

std::expected<std::unique_ptr<RecordingCapture>, RecordingFailure> RecordingCapture::make(const RecordingCaptureRequest& request,
                                                                                         const Services& services)
{
    auto connection = X11Connection::open(services.displayName);
    if (!connection) return serviceError(connection.error());
    auto content = loadX11ShareableContent(**connection);
    if (!content) return serviceError(content.error());
    auto filter = makeX11CaptureFilter(*content, request.target, request.excludedWindowIDs);
    if (!filter) return std::unexpected(RecordingFailure(filter.error()));

    // Built with `new` because the constructor is private and only this member can call it.
    std::unique_ptr<RecordingCapture> capture(new RecordingCapture(services));

    // Points are pixels on X11.
    std::vector<std::uint32_t> displayIDs{filter->display.displayID};
    X11Rect source = filter->display.frame;
    // A window's frame replaces the display's frame, and every display whose frame intersects it
    // is listed, so a window spanning two monitors names both.
    if (filter->kind == X11CaptureFilter::Kind::window) {
        source = content->window(filter->windowID)->frame;
        std::vector<std::pair<std::uint32_t, X11Rect>> frames;
        for (const X11Display& display : content->displays) frames.emplace_back(display.displayID, display.frame);
        displayIDs = displaysIntersecting(frames, source);
    } else if (filter->sourceRect) {
        source = *filter->sourceRect;
    }
    std::vector<std::string> displays;
    for (std::uint32_t id : displayIDs) displays.push_back(displayDescription(**connection, id, false));
    // A size planned by the session wins; otherwise the source is fitted to the maximum dimension
    // at scale 1.0, since points are pixels here.
    if (request.outputSize) {
        capture->m_outputSize = *request.outputSize;
    } else {
        auto size = recordingOutputSize(request.preferences.maximumDimension,
                                        {static_cast<double>(source.width), static_cast<double>(source.height)}, 1.0);
        if (!size) return std::unexpected(RecordingFailure(size.error()));
        capture->m_outputSize = *size;
    }
    const std::int64_t fps = request.preferences.framesPerSecond;
    capture->m_summary = captureConfigurationSummary(request.target.mode, displays, fps, capture->m_outputSize);

    // The writer's failure is already a `RecordingFailure` and is passed on as it stands, unlike
    // the server errors wrapped by `serviceError`.
    if (auto writer = capture->makeWriter(request, services.ffmpeg); !writer) return std::unexpected(writer.error());

    X11ScreenStream::Configuration screen;
    screen.displayName = services.displayName;
    screen.filter = *filter;
    screen.framesPerSecond = static_cast<int>(fps);
    screen.showsCursor = request.preferences.showsCursor;
    screen.showsClicks = request.preferences.showsClicks;
    screen.outputWidth = static_cast<int>(capture->m_outputSize.width);
    screen.outputHeight = static_cast<int>(capture->m_outputSize.height);
    // NOTE: libx264 reorders frames (B-frames), and an MP4 track lasts as far as its decode
    // times, which trail the shown times by two frames. With a still screen's one frame a second
    // the video track would end up to two seconds before the audio; frames at every tick keep
    // that gap at two ticks.
    screen.repeatsStillFrames = true;
    // The callbacks capture the reporter and mode by value, not the capture pointer.
    const CaptureLifecycle::Reporter events = capture->reporter();
    const RecordingMode mode = request.target.mode;
    X11ScreenStream::Delegate delegate;
    delegate.onFrame = capture->feed(StreamOutputType::screen);
    // Only window and app recordings treat an inactive stream as an interruption; a display
    // recording ignores it.
    delegate.onInactive = [events, mode] {
        if (mode == RecordingMode::window) events.interrupt(std::string(capture_texts::kWindowClosed));
        if (mode == RecordingMode::app) events.interrupt(std::string(capture_texts::kAppWindowsClosed));
    };
    delegate.onStoppedWithError = [events](const std::string& message) { events.streamEnded(message); };
    auto stream = X11ScreenStream::make(screen, delegate);
    if (!stream) return serviceError(stream.error());
    capture->setScreen(std::move(*stream));

    std::optional<PulseAudioCapture::Configuration> systemAudio;
    // Left empty when the preference is off; the server is also passed to `makeAudio` separately.
    if (request.preferences.systemAudio) systemAudio = systemAudioConfiguration(*filter, *content, services.pulseServer);
    if (auto audio = capture->makeAudio(request.preferences, systemAudio, services.pulseServer); !audio)
        return std::unexpected(audio.error());
    return capture;
}

std::expected<bool, RecordingFailure> RecordingCapture::isSourceAvailable(const RecordingTarget& target,
                                                                        const std::set<std::uint32_t>& excludedWindowIDs,
                                                                        const std::string& displayName)
{
    // Each check opens a new connection and reads the content afresh; only a failed connection or
    // read is an error.
    auto connection = X11Connection::open(displayName);
    if (!connection) return serviceError(connection.error());
    auto content = loadX11ShareableContent(**connection);
    if (!content) return serviceError(content.error());
    return isX11SourceAvailable(*content, target, excludedWindowIDs);
}

void RecordingCapture::noteStarted() const
{
    // Logs the summary built in `make` through the capture's logger.
    noteCaptureStarted(m_summary, logger());
}

} // namespace kestrova::app
