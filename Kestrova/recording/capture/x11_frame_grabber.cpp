/*
 * Produces BGRA frames from the X server for one capture filter. make() checks the connection and
 * turns on automatic compositing whenever windows have to be read from their pixmaps, which is any
 * non-display kind or a display with excluded windows. grab() sizes the output to contentRect. It
 * then reads the root window with readRoot, through a reusable shared-memory segment or the
 * socket, or paints windows from their named pixmaps with paintWindow. Every copy goes through
 * blit, which clips and sets alpha opaque. The shared-memory segment persists across frames and is
 * released by the destructor or when the server refuses it.
 */
#include "Kestrova/recording/capture/x11_frame_grabber.h"

#include "Kestrova/recording/capture/bgra_rows.h"
#include "Kestrova/recording/capture/capture_texts.h"
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace kestrova::app {

VideoImage blackImage(int width, int height)
{
    VideoImage image;
    image.width = width;
    image.height = height;
    // Rows are packed with no padding, so the stride is exactly width × 4 bytes.
    image.stride = static_cast<std::size_t>(width) * 4;
    image.bgra.resize(image.stride * static_cast<std::size_t>(height));
    // Because rows have no padding, the whole picture can be filled as one row of width × height
    // pixels.
    fillBlackRow(image.bgra.data(), width * height);
    return image;
}

namespace {

// Copies 32-bit pixels of `source` (a ZPixmap at `sourceRect` in root coordinates) that fall in
// `clip` into `image`, whose top-left is `imageOrigin`; the alpha byte is made opaque since
// depth-24 pixels leave it undefined.
void blit(const std::uint8_t* source, std::size_t sourceStride, const X11Rect& sourceRect, const X11Rect& clip,
          const X11Rect& imageOrigin, VideoImage& image)
{
    // All three rectangles are in root coordinates; only pixels inside the source, the clip and
    // the image are copied.
    const X11Rect area = sourceRect.intersected(clip).intersected(imageOrigin);
    for (int row = 0; row < area.height; ++row) {
        // Offsets are taken from each rectangle's own origin: e.g. with sourceRect.y 50 and area.y
        // 60, image row 0 reads source row 10.
        const std::uint8_t* from = source + static_cast<std::size_t>(area.y + row - sourceRect.y) * sourceStride
                                   + static_cast<std::size_t>(area.x - sourceRect.x) * 4;
        std::uint8_t* to = image.bgra.data() + static_cast<std::size_t>(area.y + row - imageOrigin.y) * image.stride
                           + static_cast<std::size_t>(area.x - imageOrigin.x) * 4;
        copyOpaqueRow(from, to, area.width);
    }
}

} // namespace

std::expected<std::unique_ptr<X11FrameGrabber>, std::string> X11FrameGrabber::make(X11Connection& connection,
                                                                                   X11CaptureFilter filter)
{
    if (connection.hasError()) return std::unexpected(std::string(capture_texts::kConnectionClosed));
    // Only a display capture with nothing excluded can be served from the root window alone.
    const bool needsPixmaps = filter.kind != X11CaptureFilter::Kind::display || !filter.excludedWindowIDs.empty();
    if (needsPixmaps && !connection.hasComposite())
        return std::unexpected(std::string(capture_texts::kNoComposite));
    if (needsPixmaps) {
        // Automatic redirection: the server still draws the screen and every window keeps its
        // whole picture, covered parts included.
        xcb_composite_redirect_subwindows(connection.get(), connection.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        // Flushed so the redirection reaches the server before the first window read.
        xcb_flush(connection.get());
    }
    // The filter is moved into the grabber; the constructor is private, so make() is the only way
    // in.
    return std::unique_ptr<X11FrameGrabber>(new X11FrameGrabber(connection, std::move(filter)));
}

X11FrameGrabber::X11FrameGrabber(X11Connection& connection, X11CaptureFilter filter)
    : m_connection(connection), m_filter(std::move(filter))
{
}

X11FrameGrabber::~X11FrameGrabber()
{
    releaseShm();
}

void X11FrameGrabber::releaseShm()
{
    // The server-side detach is sent only while the connection is usable; the local mapping is
    // dropped regardless.
    if (m_shmSegment != 0 && !m_connection.hasError()) xcb_shm_detach(m_connection.get(), m_shmSegment);
    if (m_shmData) shmdt(m_shmData);
    m_shmData = nullptr;
    m_shmSegment = 0;
    m_shmSize = 0;
    // Zeroing the size makes the next readRoot allocate a new segment if shared memory is still
    // allowed.
    m_shmID = -1;
}

X11Rect X11FrameGrabber::contentRect(const X11ShareableContent& content) const
{
    if (m_filter.kind == X11CaptureFilter::Kind::window) {
        const X11Window* window = content.window(m_filter.windowID);
        // The window's frame is in root coordinates; an empty rectangle is what grab reports as
        // the window being gone.
        return window ? window->frame : X11Rect{};
    }
    X11Rect rect = m_filter.display.frame;
    // sourceRect is display-local, so it is shifted by the display's origin: e.g. a display at
    // (1920, 0) with area (100, 200, 640, 480) gives (2020, 200, 640, 480).
    if (m_filter.sourceRect)
        rect = {rect.x + m_filter.sourceRect->x, rect.y + m_filter.sourceRect->y, m_filter.sourceRect->width,
                m_filter.sourceRect->height};
    return rect;
}

bool X11FrameGrabber::readRoot(const X11Rect& rect, VideoImage& image)
{
    xcb_connection_t* c = m_connection.get();
    // Four bytes per pixel: e.g. 1920 × 1080 needs 8,294,400 bytes.
    const std::size_t bytes = static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height) * 4;
    // The segment only grows. A smaller or equal request reuses it, and a larger one replaces it.
    if (m_connection.hasShm() && !m_shmRefused && bytes > m_shmSize) {
        releaseShm();
        // If shmget fails, m_shmData stays null and this frame goes through the socket;
        // m_shmRefused is not set, so the next larger frame tries again.
        m_shmID = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (m_shmID >= 0) {
            void* data = shmat(m_shmID, nullptr, 0);
            // Marked for removal at once: it goes away with the last detach, even after a crash.
            shmctl(m_shmID, IPC_RMID, nullptr);
            // shmat reports failure as (void*)-1, not null.
            if (data != reinterpret_cast<void*>(-1)) {
                m_shmData = static_cast<std::uint8_t*>(data);
                m_shmSize = bytes;
                m_shmSegment = xcb_generate_id(c);
                // Writable: the server puts the picture into it.
                xcb_shm_attach(c, m_shmSegment, static_cast<std::uint32_t>(m_shmID), 0);
            }
        }
    }
    // False when no segment exists or it is smaller than the frame, which sends the read to the
    // socket path below.
    if (m_shmData && bytes <= m_shmSize) {
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, m_connection.root(), static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                              static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(rect.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSegment, 0),
            nullptr));
        if (reply) {
            // Passing rect as source, clip and origin copies the whole segment into the image at
            // offset zero.
            blit(m_shmData, static_cast<std::size_t>(rect.width) * 4, rect, rect, rect, image);
            return true;
        }
        // The server refused the segment: read through the socket from now on, rather than
        // make and refuse a segment for every frame.
        releaseShm();
        m_shmRefused = true;
    }
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_connection.root(), static_cast<std::int16_t>(rect.x),
                      static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                      static_cast<std::uint16_t>(rect.height), ~0u),
        nullptr));
    // A reply shorter than width × height × 4 bytes is treated as unreadable, not copied.
    if (!reply || xcb_get_image_data_length(reply.get()) < static_cast<int>(bytes)) return false;
    blit(xcb_get_image_data(reply.get()), static_cast<std::size_t>(rect.width) * 4, rect, rect, rect, image);
    return true;
}

bool X11FrameGrabber::paintWindow(const X11Window& window, const X11Rect& clip, const X11Rect& imageOrigin,
                                  VideoImage& image)
{
    // Nothing of the window inside the clip counts as success with nothing painted.
    const X11Rect area = window.frame.intersected(clip).intersected(imageOrigin);
    if (area.isEmpty()) return true;
    xcb_connection_t* c = m_connection.get();
    // A fresh pixmap id per call, freed again once the image has been read.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // The checked variant lets a failed naming be detected now; xcb_request_check waits until the
    // server has answered.
    xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(c, window.windowID, pixmap);
    if (XcbReply<xcb_generic_error_t> error(xcb_request_check(c, named)); error) return false;
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(area.x - window.frame.x),
                      static_cast<std::int16_t>(area.y - window.frame.y), static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), ~0u),
        nullptr));
    // Freed whether or not the read succeeded, so ids are not leaked per frame.
    xcb_free_pixmap(c, pixmap);
    // Only depths 24 and 32 come as 4-byte pixels that blit can copy; any other depth is refused.
    const bool usable = reply && (reply->depth == 24 || reply->depth == 32)
                        && xcb_get_image_data_length(reply.get()) >= area.width * area.height * 4;
    if (!usable) return false;
    blit(xcb_get_image_data(reply.get()), static_cast<std::size_t>(area.width) * 4, area, area, imageOrigin, image);
    return true;
}

// Builds a new image on every call; the overload below reuses the caller's storage.
std::expected<VideoImage, std::string> X11FrameGrabber::grab(const X11ShareableContent& content)
{
    VideoImage image;
    if (auto grabbed = grab(content, image); !grabbed) return std::unexpected(grabbed.error());
    return image;
}

std::expected<void, std::string> X11FrameGrabber::grab(const X11ShareableContent& content, VideoImage& image)
{
    const auto closed = std::unexpected(std::string(capture_texts::kConnectionClosed));
    if (m_connection.hasError()) return closed;
    const X11Rect rect = contentRect(content);
    // Empty when the captured window is no longer listed, or when the rectangle has no area.
    if (rect.isEmpty()) return std::unexpected(std::string(capture_texts::kWindowGone));
    image.width = rect.width;
    image.height = rect.height;
    image.stride = static_cast<std::size_t>(rect.width) * 4;
    // Kept when the size is the same: a new picture's pages cost more than the copy into them.
    image.bgra.resize(image.stride * static_cast<std::size_t>(rect.height));
    // A display read covers every pixel, so only the others start from black.
    if (m_filter.kind != X11CaptureFilter::Kind::display) fillBlackRow(image.bgra.data(), rect.width * rect.height);

    switch (m_filter.kind) {
    case X11CaptureFilter::Kind::window: {
        const X11Window* window = content.window(m_filter.windowID);
        // For a window capture the clip and the image origin are both the window's own frame.
        if (!window || !paintWindow(*window, rect, rect, image))
            return m_connection.hasError() ? closed : std::unexpected(std::string(capture_texts::kWindowGone));
        break;
    }
    case X11CaptureFilter::Kind::app:
        // Only the app's own windows, bottom to top, over black.
        for (const X11Window& window : content.windows) {
            if (!window.isActive || window.processID != m_filter.processID) continue;
            if (m_filter.excludedWindowIDs.contains(window.windowID)) continue;
            // Failures are ignored here, so one failing window does not stop the others from being
            // painted.
            paintWindow(window, rect, rect, image); // a window closing meanwhile leaves black
        }
        break;
    case X11CaptureFilter::Kind::display:
        if (!readRoot(rect, image)) return m_connection.hasError() ? closed : std::unexpected(std::string(capture_texts::kScreenUnreadable));
        // Where an excluded window lies, paint again what is beneath it.
        for (const X11Window& excluded : content.windows) {
            if (!excluded.isActive || !m_filter.excludedWindowIDs.contains(excluded.windowID)) continue;
            // The part of the excluded window that falls inside the captured rectangle, in root
            // coordinates.
            const X11Rect hole = excluded.frame.intersected(rect);
            if (hole.isEmpty()) continue;
            // The hole is blacked out first, so any part of it that no other window covers ends up
            // black instead of showing the excluded window.
            blit(blackImage(hole.width, hole.height).bgra.data(), static_cast<std::size_t>(hole.width) * 4, hole, hole,
                 rect, image);
            // Every visible non-excluded window is repainted clipped to the hole, in list order,
            // so the upper ones end on top.
            for (const X11Window& window : content.windows) {
                if (!window.isActive || m_filter.excludedWindowIDs.contains(window.windowID)) continue;
                paintWindow(window, hole, rect, image);
            }
        }
        break;
    }
    // A window read may have closed the connection even when the kind's own step succeeded.
    if (m_connection.hasError()) return closed;
    return {};
}

} // namespace kestrova::app
