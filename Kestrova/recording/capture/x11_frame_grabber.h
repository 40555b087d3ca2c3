// Pictures of a display, one window or one app's windows on a display, as BGRA frames. The
// display is read from the screen (through shared memory when the server offers it); windows
// are read from their off-screen pixmaps, so a covered window is whole and the parts of the
// screen under an excluded window are painted from the windows beneath it.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/writer/sample_buffer.h"

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kestrova::app {

struct X11CaptureFilter {
    enum class Kind { display, window, app };
    Kind kind = Kind::display;
    X11Display display;                       // display and app captures
    std::uint32_t windowID = 0;               // window captures
    std::int32_t processID = 0;               // app captures
    std::set<std::uint32_t> excludedWindowIDs;
    std::optional<X11Rect> sourceRect;        // display-local; display and app captures
};

class X11FrameGrabber {
public:
    // Redirects the windows into off-screen pixmaps (the server keeps drawing the screen).
    [[nodiscard]] static std::expected<std::unique_ptr<X11FrameGrabber>, std::string> make(X11Connection& connection,
                                                                             X11CaptureFilter filter);
    ~X11FrameGrabber();
    X11FrameGrabber(const X11FrameGrabber&) = delete;
    X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

    // The part of the root window a frame shows, for the window: its current frame.
    X11Rect contentRect(const X11ShareableContent& content) const;

    // One frame at the content rectangle's size. Fails when the window is gone or the
    // connection is closed.
    [[nodiscard]] std::expected<VideoImage, std::string> grab(const X11ShareableContent& content);
    // The same into `image`, whose storage is reused when the size has not changed.
    [[nodiscard]] std::expected<void, std::string> grab(const X11ShareableContent& content, VideoImage& image);

    // Whether the last screen read went through shared memory rather than the socket, which
    // costs a copy of the whole picture through the kernel.
    bool readsThroughSharedMemory() const { return m_shmData != nullptr; }

private:
    X11FrameGrabber(X11Connection& connection, X11CaptureFilter filter);
    bool readRoot(const X11Rect& rect, VideoImage& image);
    bool paintWindow(const X11Window& window, const X11Rect& clip, const X11Rect& imageOrigin, VideoImage& image);
    void releaseShm();

    X11Connection& m_connection;
    X11CaptureFilter m_filter;
    // Shared-memory segment for screen reads, grown on demand.
    int m_shmID = -1;
    std::uint8_t* m_shmData = nullptr;
    std::size_t m_shmSize = 0;
    std::uint32_t m_shmSegment = 0;
    bool m_shmRefused = false;
};

// A blank BGRA image, opaque black.
VideoImage blackImage(int width, int height);

} // namespace kestrova::app
