/*
 * Runs a capture thread that turns X server change events into timed frames for a delegate. make()
 * opens its own connection, requires DAMAGE and XFIXES, and builds the frame grabber. It
 * subscribes to root damage, cursor changes, and root structure and property changes, plus raw
 * XInput button presses when clicks are shown. run() ticks at the configured rate and drains
 * events into a Changes record. It skips or repeats frames when nothing changed and reloads the
 * window list when it is stale. Otherwise it grabs, draws the cursor and click rings, scales to
 * the output size and hands a SampleBuffer to onFrame. start() and stop() own the thread, and the
 * destructor stops it before releasing the grabber.
 */
#include "Kestrova/recording/capture/x11_screen_stream.h"

#include "Kestrova/recording/capture/bgra_rows.h"
#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/capture/image_pool.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <poll.h>
#include <time.h>

#include <cmath>
#include <deque>
#include <optional>

namespace kestrova::app {

namespace {

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds on the monotonic clock, used for pacing and click ages; changes to the wall clock do
    // not move it.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A window or application source that no longer shows anything.
bool isSourceGone(const X11CaptureFilter& filter, const X11ShareableContent& content)
{
    if (filter.kind == X11CaptureFilter::Kind::window)
        return !content.window(filter.windowID) || !content.window(filter.windowID)->isActive;
    if (filter.kind == X11CaptureFilter::Kind::app) {
        // An app capture stays alive as long as any one of its windows is active.
        for (const X11Window& window : content.windows)
            if (window.isActive && window.processID == filter.processID)
                return false;
        return true;
    }
    // Display captures never count as gone here.
    return false;
}

} // namespace

MediaTime X11ScreenStream::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds over a one-billion timescale, read from the same monotonic clock as the pacing.
    return MediaTime::make(static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec, 1000000000);
}

// x and y are the cursor picture's top-left corner in image coordinates; rows of argb are width
// pixels long, and pixels outside the image are skipped.
void drawCursor(VideoImage& image, const std::uint32_t* argb, int width, int height, int x, int y)
{
    for (int row = 0; row < height; ++row) {
        const int ty = y + row;
        if (ty < 0 || ty >= image.height) continue;
        for (int col = 0; col < width; ++col) {
            const int tx = x + col;
            if (tx < 0 || tx >= image.width) continue;
            const std::uint32_t p = argb[row * width + col];
            const unsigned a = p >> 24;
            // Fully transparent pixels leave the destination untouched.
            if (a == 0) continue;
            std::uint8_t* d = image.bgra.data() + static_cast<std::size_t>(ty) * image.stride + static_cast<std::size_t>(tx) * 4;
            // Premultiplied: source plus what shows through.
            d[0] = static_cast<std::uint8_t>((p & 0xff) + d[0] * (255 - a) / 255);
            d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xff) + d[1] * (255 - a) / 255);
            d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xff) + d[2] * (255 - a) / 255);
        }
    }
}

void drawClickRing(VideoImage& image, int x, int y, int radius)
{
    // A yellow ring three pixels wide.
    const double inner = radius - 1.5, outer = radius + 1.5;
    // Scanning radius + 2 around the centre covers the outer edge at radius + 1.5.
    for (int ty = y - radius - 2; ty <= y + radius + 2; ++ty) {
        if (ty < 0 || ty >= image.height) continue;
        for (int tx = x - radius - 2; tx <= x + radius + 2; ++tx) {
            if (tx < 0 || tx >= image.width) continue;
            const double distance = std::hypot(tx - x, ty - y);
            if (distance < inner || distance > outer) continue;
            std::uint8_t* d = image.bgra.data() + static_cast<std::size_t>(ty) * image.stride + static_cast<std::size_t>(tx) * 4;
            // Written as blue 0, green 200, red 255; the alpha byte is left as it was.
            d[0] = 0;
            d[1] = 200;
            d[2] = 255;
        }
    }
}

VideoImage scaledImage(const VideoImage& image, int width, int height)
{
    // At the same size the result is a plain copy of the source.
    if (image.width == width && image.height == height) return image;
    VideoImage result;
    scaleImage(image, width, height, result);
    return result;
}

void scaleImage(const VideoImage& image, int width, int height, VideoImage& out)
{
    out.width = width;
    out.height = height;
    out.stride = static_cast<std::size_t>(width) * 4;
    out.bgra.resize(out.stride * static_cast<std::size_t>(height));
    // An empty source gives an all-black output at the requested size.
    if (image.width <= 0 || image.height <= 0) {
        fillBlackRow(out.bgra.data(), width * height);
        return;
    }
    for (int y = 0; y < height; ++y) {
        // Nearest row, rounded down: e.g. scaling 1080 rows to 720, output row 719 reads source
        // row 719 × 1080 / 720 = 1078. The long long keeps the product from overflowing.
        const int sy = static_cast<int>(static_cast<long long>(y) * image.height / height);
        scaleRow(image.bgra.data() + static_cast<std::size_t>(sy) * image.stride, image.width,
                 out.bgra.data() + static_cast<std::size_t>(y) * out.stride, width);
    }
}

std::expected<std::unique_ptr<X11ScreenStream>, std::string> X11ScreenStream::make(Configuration configuration,
                                                                                   Delegate delegate)
{
    // Each stream opens its own connection and holds it for the thread's lifetime.
    auto connection = X11Connection::open(configuration.displayName);
    if (!connection) return std::unexpected(connection.error());
    xcb_connection_t* c = (*connection)->get();
    const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
    const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!damage || !damage->present || !xfixes || !xfixes->present)
        return std::unexpected(std::string(capture_texts::kNoDamage));
    std::unique_ptr<X11ScreenStream> stream(
        new X11ScreenStream(std::move(configuration), std::move(delegate), std::move(*connection)));
    // The filter is copied, not moved, because run() reads it again from the configuration.
    auto grabber = X11FrameGrabber::make(*stream->m_connection, stream->m_configuration.filter);
    if (!grabber) return std::unexpected(grabber.error());
    stream->m_grabber = std::move(*grabber);

    X11Connection& x = *stream->m_connection;
    // DAMAGE and XFIXES expect a version exchange before their other requests; the replies
    // themselves are discarded.
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    // Extension event codes are this base plus the event's offset, as readEvents compares them.
    stream->m_damageEvent = damage->first_event;
    stream->m_xfixesEvent = xfixes->first_event;
    stream->m_damage = xcb_generate_id(c);
    // With report level NON_EMPTY only one notify comes until the damage is subtracted, which
    // run() does each tick.
    xcb_damage_create(c, stream->m_damage, x.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_xfixes_select_cursor_input(c, x.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    // Windows appearing, moving or closing change what an app or window capture shows.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Window creation, mapping, moves, closing and property changes under the root all become
    // contentStale in readEvents.
    xcb_change_window_attributes(c, x.root(), XCB_CW_EVENT_MASK, &rootEvents);
    if (stream->m_configuration.showsClicks) {
        const auto* xinput = xcb_get_extension_data(c, &xcb_input_id);
        if (xinput && xinput->present) {
            // The raw button events used below belong to XInput 2.2.
            std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
            stream->m_xinputOpcode = xinput->major_opcode;
            // Raw presses reach the root whoever has the pointer grabbed.
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t mask;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
            xcb_input_xi_select_events(c, x.root(), 1, &mask.head);
        }
    }
    xcb_flush(c);
    // Checked after the flush, since any of the requests above may have broken the connection.
    if (x.hasError()) return std::unexpected(std::string(capture_texts::kConnectionClosed));
    return stream;
}

X11ScreenStream::X11ScreenStream(Configuration configuration, Delegate delegate, std::unique_ptr<X11Connection> connection)
    : m_configuration(std::move(configuration)), m_delegate(std::move(delegate)), m_connection(std::move(connection))
{
}

X11ScreenStream::~X11ScreenStream()
{
    // The thread is joined before the grabber is freed, since run() uses it.
    stop();
    m_grabber.reset();
}

void X11ScreenStream::start()
{
    // Calling start while the thread exists does nothing.
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { run(); });
}

void X11ScreenStream::stop()
{
    // run() sees the flag at the top of its loop, at most about 51 ms later given the poll
    // timeout.
    m_stopRequested = true;
    if (m_thread.joinable()) m_thread.join();
}

// Events are read as they come: left in the socket, they would wake every wait at once.
void X11ScreenStream::readEvents(Changes& changes)
{
    xcb_connection_t* c = m_connection->get();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client and is masked off before comparing.
        const int type = event->response_type & 0x7f;
        if (type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
            changes.dirty = true;
        } else if (type == m_xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
            // A cursor change only forces a frame when the cursor is drawn.
            changes.dirty = changes.dirty || m_configuration.showsCursor;
        } else if (type == XCB_GE_GENERIC) {
            auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (m_xinputOpcode && generic->extension == m_xinputOpcode
                && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                auto* press = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                // Wheel steps (4 to 7) are not clicks.
                if (press->detail >= 1 && press->detail <= 3) {
                    // Raw events carry no position, so the pointer is queried, with one round trip
                    // per click.
                    XcbReply<xcb_query_pointer_reply_t> pointer(
                        xcb_query_pointer_reply(c, xcb_query_pointer(c, m_connection->root()), nullptr));
                    // Stored in root coordinates with its time, so the ring can be aged out and
                    // placed per frame.
                    if (pointer) changes.clicks.push_back({pointer->root_x, pointer->root_y, monotonicSeconds()});
                }
            }
        } else if (type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY
                   || type == XCB_DESTROY_NOTIFY || type == XCB_CREATE_NOTIFY || type == XCB_PROPERTY_NOTIFY) {
            changes.contentStale = true;
            changes.dirty = true;
        }
        // xcb allocates each event with malloc, so it is freed here.
        std::free(event);
    }
}

void X11ScreenStream::run()
{
    xcb_connection_t* c = m_connection->get();
    const X11CaptureFilter& filter = m_configuration.filter;
    // Matches the grabber's own test: the window list is needed only when windows are read
    // individually.
    const bool needsContent = filter.kind != X11CaptureFilter::Kind::display || !filter.excludedWindowIDs.empty();
    // The rate is clamped to at least 1; e.g. 30 fps gives ticks 1/30 ≈ 0.033 s apart.
    const double interval = 1.0 / std::max(1, m_configuration.framesPerSecond);
    X11ShareableContent content;
    Changes changes;
    bool& contentStale = changes.contentStale;
    bool& dirty = changes.dirty;
    std::deque<Click>& clicks = changes.clicks;
    bool inactive = false;
    std::optional<std::pair<int, int>> lastPointer;
    // Far in the past, so the keep-alive check cannot suppress the first frame.
    double lastFrame = -1e9;
    double nextTick = monotonicSeconds();
    const MediaTime frameDuration = MediaTime::make(1, std::max(1, m_configuration.framesPerSecond));
    std::optional<SampleBuffer> lastBuffer;
    // Frames the writer has let go of are filled again; a scaled frame is read at full size first.
    const std::shared_ptr<ImagePool> pictures = ImagePool::make(kPooledPictures);
    VideoImage fullSize;

    auto lost = [&] {
        if (m_delegate.onStoppedWithError) m_delegate.onStoppedWithError(std::string(capture_texts::kConnectionClosed));
    };


    while (!m_stopRequested) {
        // Sleep until the next tick, waking early only to stop.
        const double wait = nextTick - monotonicSeconds();
        if (wait > 0) {
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            // The timeout is capped at 50 ms and gets 1 ms added so it never rounds to 0: e.g. a
            // wait of 0.4 ms polls for 1 ms, and a wait of 0.2 s polls for 51 ms.
            if (poll(&fd, 1, static_cast<int>(std::min(wait, 0.05) * 1000) + 1) > 0) readEvents(changes);
            if (m_connection->hasError()) {
                lost();
                return;
            }
            // Woken early by events, the loop waits again for the rest of the interval.
            if (monotonicSeconds() < nextTick) continue;
        }
        nextTick += interval;
        // Fell behind: the next frame is taken at once, and the missed ticks are not made up in
        // a burst. Waiting a whole interval after a slow frame would halve the rate.
        if (nextTick < monotonicSeconds()) nextTick = monotonicSeconds();

        readEvents(changes);
        if (m_connection->hasError()) {
            lost();
            return;
        }
        // Re-arm: the next change reports again.
        xcb_damage_subtract(c, m_damage, XCB_NONE, XCB_NONE);

        const double nowSeconds = monotonicSeconds();
        // Clicks are ordered by time, so dropping from the front removes every ring older than
        // kClickRingSeconds.
        while (!clicks.empty() && nowSeconds - clicks.front().at > kClickRingSeconds) {
            clicks.pop_front();
            dirty = true; // the ring disappears
        }
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursorReply;
        // The cursor is fetched every tick, even when no frame follows, so that a moving pointer
        // marks the frame dirty.
        if (m_configuration.showsCursor) {
            cursorReply.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
            if (cursorReply) {
                const std::pair<int, int> at{cursorReply->x, cursorReply->y};
                if (at != lastPointer) dirty = true;
                lastPointer = at;
            }
        }
        // Nothing in this function clears inactive, so after onInactive no more frames are made by
        // this run.
        if (inactive) continue;
        // A frame is skipped only when nothing changed, no ring is showing and the last frame is
        // younger than kKeepAliveSeconds; otherwise one is taken even when nothing changed.
        if (!dirty && clicks.empty() && nowSeconds - lastFrame < kKeepAliveSeconds) {
            if (m_configuration.repeatsStillFrames && lastBuffer && m_delegate.onFrame)
                m_delegate.onFrame(lastBuffer->retimed(now(), frameDuration));
            continue;
        }

        if (needsContent && contentStale) {
            auto loaded = loadX11ShareableContent(*m_connection);
            // Failing to load the window list is treated like losing the connection.
            if (!loaded) {
                lost();
                return;
            }
            content = std::move(*loaded);
            contentStale = false;
        }
        if (isSourceGone(filter, content)) {
            inactive = true;
            if (m_delegate.onInactive) m_delegate.onInactive();
            continue;
        }
        // In root coordinates; it is used below to shift the cursor and the click rings into the
        // image.
        const X11Rect origin = m_grabber->contentRect(content);
        // Scaled only when the size differs: a copy of a full screen per frame is not free.
        const bool scaled = m_configuration.outputWidth > 0 && m_configuration.outputHeight > 0
                            && (origin.width != m_configuration.outputWidth || origin.height != m_configuration.outputHeight);
        std::shared_ptr<VideoImage> frame = pictures->take();
        // A scaled capture is grabbed into the reused full-size picture and only its scaled copy
        // goes into the pooled frame.
        VideoImage& image = scaled ? fullSize : *frame;
        auto grabbed = m_grabber->grab(content, image);
        if (!grabbed) {
            if (m_connection->hasError()) {
                lost();
                return;
            }
            // dirty stays set, so the next tick reloads the list and tries again.
            contentStale = true; // a window closed between the list and the picture
            continue;
        }
        dirty = false;
        lastFrame = nowSeconds;
        if (cursorReply) {
            // The hotspot is subtracted so the cursor's tip lands on the pointer position, then
            // the position is moved into image coordinates.
            drawCursor(image, xcb_xfixes_get_cursor_image_cursor_image(cursorReply.get()), cursorReply->width,
                       cursorReply->height, cursorReply->x - cursorReply->xhot - origin.x,
                       cursorReply->y - cursorReply->yhot - origin.y);
        }
        // Drawn before scaling, so the cursor and the rings are scaled together with the picture.
        for (const Click& click : clicks) drawClickRing(image, click.x - origin.x, click.y - origin.y, kClickRingRadius);
        if (scaled) scaleImage(image, m_configuration.outputWidth, m_configuration.outputHeight, *frame);

        SampleBuffer buffer;
        // Stamped when the frame is sent, not when its pixels were read.
        buffer.presentationTime = now();
        buffer.duration = frameDuration;
        buffer.frameStatus = kFrameStatusComplete;
        buffer.image = std::move(frame);
        // Kept only when still frames are to be repeated, which is the only place it is used.
        if (m_configuration.repeatsStillFrames) lastBuffer = buffer;
        if (m_delegate.onFrame) m_delegate.onFrame(buffer);
    }
}

} // namespace kestrova::app
