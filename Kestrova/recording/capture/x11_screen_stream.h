// The screen part of a capture: a thread of its own with its own X connection that delivers
// BGRA frames at most at the requested rate and only when something changed (screen damage,
// the pointer, a click ring), with the cursor and click rings drawn in. It reports once when
// the recorded window or app goes away and once when the X connection is lost.
#pragma once

#include "Kestrova/recording/capture/x11_frame_grabber.h"
#include "Kestrova/recording/writer/media_time.h"
#include "Kestrova/recording/writer/sample_buffer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrova::app {

class X11ScreenStream {
public:
    struct Configuration {
        std::string displayName;        // empty: $DISPLAY
        X11CaptureFilter filter;
        int framesPerSecond = 30;
        bool showsCursor = true;
        bool showsClicks = false;
        int outputWidth = 0;            // frames are scaled to this size
        int outputHeight = 0;
        // A still screen is read once and its frame handed on again at every tick (the segment
        // file wants a steady frame rate; reading the screen is what pacing saves).
        bool repeatsStillFrames = false;
    };
    // Called on the stream's thread.
    struct Delegate {
        std::function<void(const SampleBuffer&)> onFrame;
        std::function<void()> onInactive;                       // the window or app went away
        std::function<void(const std::string&)> onStoppedWithError;
    };

    [[nodiscard]] static std::expected<std::unique_ptr<X11ScreenStream>, std::string> make(Configuration configuration,
                                                                             Delegate delegate);
    ~X11ScreenStream();
    X11ScreenStream(const X11ScreenStream&) = delete;
    X11ScreenStream& operator=(const X11ScreenStream&) = delete;

    void start();
    // Returns once the thread has ended; no callback runs after it.
    void stop();

    // The stream's clock: the monotonic clock, the time base of every frame.
    static MediaTime now();

    // An X resource of the stream's own connection (for tests that cut the connection).
    std::uint32_t resourceID() const { return m_damage; }

    // Longest a ring stays on screen after a click, in seconds.
    static constexpr double kClickRingSeconds = 0.5;
    static constexpr int kClickRingRadius = 18;
    // Even a still screen gives one frame a second, so the segment keeps moving.
    static constexpr double kKeepAliveSeconds = 1.0;
    // Pictures kept for reuse: enough for those the writer still holds and the next one.
    static constexpr std::size_t kPooledPictures = 4;

private:
    X11ScreenStream(Configuration configuration, Delegate delegate, std::unique_ptr<X11Connection> connection);
    // What the events read since the last frame changed.
    struct Click {
        int x = 0;
        int y = 0;
        double at = 0; // monotonic seconds
    };
    struct Changes {
        bool dirty = true;        // a new frame is due
        bool contentStale = true; // the window list must be read again
        std::deque<Click> clicks; // on the root window
    };
    void readEvents(Changes& changes);
    void run();

    Configuration m_configuration;
    Delegate m_delegate;
    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<X11FrameGrabber> m_grabber;
    std::uint32_t m_damage = 0;
    std::uint8_t m_xinputOpcode = 0;
    std::uint8_t m_damageEvent = 0;
    std::uint8_t m_xfixesEvent = 0;
    std::atomic<bool> m_stopRequested{false};
    std::thread m_thread;
};

// Draws the cursor image (premultiplied ARGB, `width` × `height`) with its hot spot at
// (x, y) of the image.
void drawCursor(VideoImage& image, const std::uint32_t* argb, int width, int height, int x, int y);
// Draws a click ring centred at (x, y).
void drawClickRing(VideoImage& image, int x, int y, int radius);
// Nearest-neighbour scaling to the output size.
VideoImage scaledImage(const VideoImage& image, int width, int height);
// The same into `out`, whose storage is reused.
void scaleImage(const VideoImage& image, int width, int height, VideoImage& out);

} // namespace kestrova::app
