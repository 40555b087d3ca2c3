// One segment's capture on a Wayland desktop: the shared screen's PipeWire stream (the whole
// screen, an area cut out of it, or the shared window) and the PulseAudio audio feed one segment
// writer on one sample queue, as the X11 capture does. Built for a request by `make` from a
// screen-sharing grant; started and stopped once. Its calls block; the app runs them on threads
// it owns.
#pragma once

#include "Kestrova/recording/capture/recording_capture_controlling.h"
#include "Kestrova/recording/capture/capture_lifecycle.h"
#include "Kestrova/recording/capture/segment_capture.h"
#include "Kestrova/recording/portal/pipewire_screen_stream.h"
#include "Kestrova/recording/portal/portal_screen_share.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kestrova::app {

// What the capture does when its screen stream stops by itself: the desktop ending a shared
// window's sharing means the window closed, and the take is saved as it is (kWindowClosed);
// anything else ends the segment with the stream's message.
std::function<void(PipeWireScreenStream::StopReason, const std::string&)>
screenStopHandler(const CaptureLifecycle::Reporter& events, bool isWindow);

class PortalRecordingCapture final : public SegmentCapture {
public:
    struct Services {
        std::filesystem::path ffmpeg;     // the helpers folder's ffmpeg
        std::string pulseServer;          // empty: the session's
        const base::Logger* logger = nullptr; // the "recording" category when absent
    };

    // App targets fail as sourceUnavailable: the desktop shares screens and windows only.
    [[nodiscard]] static std::expected<std::unique_ptr<PortalRecordingCapture>, RecordingFailure>
    make(const RecordingCaptureRequest& request, const std::shared_ptr<PortalScreenShare>& share, const Services& services);
    // The stream goes before the grant it was opened from.
    ~PortalRecordingCapture() override { releaseSources(); }

private:
    explicit PortalRecordingCapture(const Services& services) : SegmentCapture(services.logger) {}

    std::shared_ptr<PortalScreenShare> m_share;
    // Set once the screen has handed on its first picture; sound counts from then on.
    std::shared_ptr<std::atomic<bool>> m_seenVideo = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kestrova::app
