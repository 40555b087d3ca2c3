/*
 * Builds one Wayland segment capture from a screen-sharing grant. It finds the stream the request
 * names, checks any area against the stream's logical size, picks the output size and writes the
 * configuration summary. Then it opens the PipeWire remote before the writer, connects the screen
 * stream and adds the audio last. Frames go from the stream's pacing thread into the capture's
 * screen feed and set a shared flag that the audio side is also given. The stream's own stop is
 * turned into the lifecycle's interrupt or stream-end report, and any failure returns before a
 * capture is handed back.
 */
#include "Kestrova/recording/portal/portal_recording_capture.h"

#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/portal/pipewire_screen_stream.h"
#include "Kestrova/recording/recording_geometry.h"

#include <atomic>

namespace kestrova::app {

std::function<void(PipeWireScreenStream::StopReason, const std::string&)>
screenStopHandler(const CaptureLifecycle::Reporter& events, bool isWindow)
{
    // The reporter and isWindow are copied into the lambda, so it stays usable on PipeWire's
    // thread after make has returned.
    return [events, isWindow](PipeWireScreenStream::StopReason reason, const std::string& message) {
        // A shared window's stream ends when the window closes: the take is saved as it is.
        if (isWindow && reason == PipeWireScreenStream::StopReason::sharingEnded)
            events.interrupt(std::string(capture_texts::kWindowClosed));
        else
            events.streamEnded(message);
    };
}

std::expected<std::unique_ptr<PortalRecordingCapture>, RecordingFailure>
PortalRecordingCapture::make(const RecordingCaptureRequest& request, const std::shared_ptr<PortalScreenShare>& share,
                             const Services& services)
{
    const RecordingTarget& target = request.target;
    // One failure value serves every check that finds no source: no grant, an app target, a window
    // target without a number, or a number the grant does not have.
    const auto unavailable = std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::sourceUnavailable)));
    if (!share || target.mode == RecordingMode::app) return unavailable;
    const bool isWindow = target.mode == RecordingMode::window;
    if (isWindow && !target.windowID) return unavailable;
    // Display and window numbers are 1-based positions among the grant's streams of that kind,
    // counted the same way content() numbers them.
    const auto stream = share->stream(target.mode, isWindow ? *target.windowID : target.displayID);
    if (!stream) return unavailable;

    const RecordingSize streamSize{static_cast<double>(stream->width), static_cast<double>(stream->height)};
    RecordingSize source = streamSize;
    if (target.area) {
        auto valid = validateRecordingArea(*target.area, streamSize);
        // The area must already be valid as given: a result from validateRecordingArea that
        // differs from the requested rect is rejected rather than used.
        if (!valid || *valid != *target.area) return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::invalidArea)));
        source = {target.area->width, target.area->height};
    } else if (target.mode == RecordingMode::area) {
        // An area-mode target without an area has nothing to cut out.
        return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::invalidArea)));
    }

    // Made with new because the constructor is private to make.
    std::unique_ptr<PortalRecordingCapture> capture(new PortalRecordingCapture(services));
    capture->m_share = share;
    if (request.outputSize) {
        capture->m_outputSize = *request.outputSize;
    } else {
        // The portal speaks in logical pixels; the frames are scaled to them.
        auto size = recordingOutputSize(request.preferences.maximumDimension, source, 1.0);
        if (!size) return std::unexpected(RecordingFailure(size.error()));
        capture->m_outputSize = *size;
    }
    const std::int64_t fps = request.preferences.framesPerSecond;
    // The stream has a single size in logical pixels, so it stands as both mode and pixel size in
    // the summary, with scale 1.0.
    const std::string size = std::to_string(stream->width) + "x" + std::to_string(stream->height);
    const std::uint32_t number = isWindow ? *target.windowID : target.displayID;
    capture->m_summary = captureConfigurationSummary(
        target.mode, {std::string(isWindow ? "window=" : "display=") + std::to_string(number) + " mode=" + size + " pixels=" + size + " scale=1.0"},
        fps, capture->m_outputSize);

    // Asked before the writer makes the segment's file: a grant the desktop has ended fails here,
    // and the capture asked again with a new one finds no file in its way.
    auto remote = share->openPipeWireRemote();
    if (!remote) return std::unexpected(remote.error());
    if (auto writer = capture->makeWriter(request, services.ffmpeg); !writer) return std::unexpected(writer.error());

    PipeWireScreenStream::Configuration screen;
    // The remote's descriptor moves into the stream configuration, so from here the stream holds
    // it, not this function.
    screen.remote = std::move(*remote);
    screen.nodeID = stream->nodeID;
    screen.logicalWidth = stream->width;
    screen.logicalHeight = stream->height;
    screen.area = target.area;
    screen.framesPerSecond = static_cast<int>(fps);
    screen.outputWidth = static_cast<int>(capture->m_outputSize.width);
    screen.outputHeight = static_cast<int>(capture->m_outputSize.height);
    // The stream draws the cursor itself only when the user wants one and the grant delivers it as
    // metadata; in the other modes nothing is drawn here.
    screen.drawsCursor = request.preferences.showsCursor && share->cursorMode() == PortalCursorMode::metadata;
    const CaptureLifecycle::Reporter events = capture->reporter();
    PipeWireScreenStream::Delegate delegate;
    // The lambda holds its own copies of the feed and the shared flag rather than a pointer to the
    // capture; the flag is set after every frame, not only the first.
    delegate.onFrame = [feed = capture->feed(StreamOutputType::screen), seenVideo = capture->m_seenVideo](const SampleBuffer& buffer) {
        feed(buffer);
        seenVideo->store(true);
    };
    delegate.onStoppedWithError = screenStopHandler(events, isWindow);
    auto made = PipeWireScreenStream::make(std::move(screen), delegate);
    // A failed connection becomes screenUnreachable, carrying the stream's sentence for the user.
    if (!made)
        return std::unexpected(RecordingFailure(
            RecordingServiceError{RecordingServiceError::Kind::screenUnreachable, std::move(made.error())}));
    // The capture owns the stream from here on, so a later failure that returns early leaves its
    // release to the capture's destructor.
    capture->setScreen(std::move(*made));
    // The portal names no process behind a shared window: its sound is the system's.
    std::optional<PulseAudioCapture::Configuration> systemAudio;
    // Only system audio can be asked for here, and it uses the same PulseAudio server as the rest
    // of the capture.
    if (request.preferences.systemAudio) systemAudio = PulseAudioCapture::Configuration{.server = services.pulseServer};
    // PipeWire takes a while to link the shared screen; sound from before its first picture
    // would only fill the writer's pre-roll.
    if (auto audio = capture->makeAudio(request.preferences, systemAudio, services.pulseServer, capture->m_seenVideo); !audio)
        return std::unexpected(audio.error());
    return capture;
}

} // namespace kestrova::app
