/*
 * Takes a screen-cast as raw video from a PipeWire remote handed over as a file descriptor, and
 * delivers it to a delegate as paced frames. make builds a thread loop, context, core and stream,
 * and connects them. From then on, PipeWire's thread calls formatChanged, process and stateChanged
 * on the shared State. process cuts the configured area out of each buffer, draws the cursor,
 * scales the image and leaves it in `fresh`. The pacing thread started by start() takes it at a
 * fixed rate, and repeats the last frame when nothing new arrived. stop() joins the pacer and then
 * disconnects the stream; the destructor frees the PipeWire objects.
 */
#include "Kestrova/recording/portal/pipewire_screen_stream.h"

#include "Kestrova/recording/capture/x11_screen_stream.h"
#include "Kestrova/recording/portal/portal_texts.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrova::app {

namespace {

// This is the largest cursor bitmap side accepted. It sizes the cursor meta that is requested and
// bounds what readCursor copies.
constexpr int kCursorSide = 64;

void initPipeWire()
{
    // pw_init is process-wide, so it runs once however many streams are made.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::size_t cursorMetaSize(int side)
{
    // The meta holds the cursor header, the bitmap header, and side×side pixels of 4 bytes each.
    // For 64 that is 16384 pixel bytes plus both headers.
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<std::size_t>(side) * side * 4;
}

} // namespace

// Holds everything both threads touch and is owned by the stream. Its address is the user data of
// every PipeWire listener, so it must not move while the stream exists.
struct PipeWireScreenStream::State {
    PipeWireScreenStream::Configuration configuration;
    Delegate delegate;

    // These are created in make and released in the destructor. The hooks and event tables must
    // outlive their listeners.
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    pw_core_events coreEvents{};
    pw_stream_events streamEvents{};

    // PipeWire's thread only.
    spa_video_info_raw format{};
    // Stays empty until a readable format is negotiated. process produces no picture without it.
    std::optional<PortalPixelLayout> layout;
    VideoImage base; // the last picture, cut out, before the cursor
    PortalCursor cursor;
    bool wasStreaming = false;

    // Between PipeWire's thread and the pacing thread.
    std::mutex mutex;
    std::condition_variable changed;
    // Holds the newest picture that has not been sent yet. It is null once the pacer has taken it.
    std::shared_ptr<const VideoImage> fresh;
    bool stopRequested = false;
    // Set by whichever comes first, a failure or stop(), so the delegate hears of at most one
    // error.
    std::atomic<bool> ended{false};
    std::thread pacer;

    void fail(StopReason reason, std::string_view message)
    {
        if (ended.exchange(true)) return;
        if (delegate.onStoppedWithError) delegate.onStoppedWithError(reason, std::string(message));
    }

    void publish(VideoImage image)
    {
        // Cursor coordinates refer to the whole picture. Subtracting the hotspot and the cut-out
        // origin places the cursor in the cut image: cursor x 500, hotspot 2 and cut-out x 400
        // draw at 98.
        if (cursor.visible && !cursor.argb.empty()) {
            const PixelRect& rect = cutOut;
            drawCursor(image, cursor.argb.data(), cursor.width, cursor.height, cursor.x - cursor.hotX - rect.x,
                       cursor.y - cursor.hotY - rect.y);
        }
        // Scaling happens only when both output sizes are set; otherwise the cut size is kept.
        if (configuration.outputWidth > 0 && configuration.outputHeight > 0)
            image = scaledImage(image, configuration.outputWidth, configuration.outputHeight);
        std::lock_guard lock(mutex);
        // A newer picture replaces one the pacer has not taken, so no backlog builds up.
        fresh = std::make_shared<const VideoImage>(std::move(image));
        changed.notify_all();
    }

    // Records where the last picture was cut from. publish uses it to offset the cursor, including
    // on cursor-only redraws.
    PixelRect cutOut;

    void readCursor(spa_buffer* buffer)
    {
        // A buffer without cursor meta leaves the previous cursor state untouched.
        auto* meta = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!meta) return;
        if (!spa_meta_cursor_is_valid(meta)) {
            cursor.visible = false;
            return;
        }
        cursor.visible = true;
        cursor.x = meta->position.x;
        cursor.y = meta->position.y;
        // An offset inside the cursor meta means this buffer carries no bitmap, so the stored
        // image and size are kept.
        if (meta->bitmap_offset < sizeof(spa_meta_cursor)) return; // the same image as before
        auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, spa_meta_bitmap);
        const auto layoutOfBitmap = pixelLayoutForVideoFormat(bitmap->format);
        // An unknown pixel format or an offset inside the bitmap header drops the image, but the
        // position stays.
        if (!layoutOfBitmap || bitmap->offset < sizeof(spa_meta_bitmap)) {
            cursor.argb.clear();
            return;
        }
        const int width = static_cast<int>(bitmap->size.width), height = static_cast<int>(bitmap->size.height);
        // Empty bitmaps, bitmaps over kCursorSide, or a stride shorter than one row of 4-byte
        // pixels drop the image.
        if (width <= 0 || height <= 0 || width > kCursorSide || height > kCursorSide || bitmap->stride < width * 4) {
            cursor.argb.clear();
            return;
        }
        cursor.hotX = meta->hotspot.x;
        cursor.hotY = meta->hotspot.y;
        cursor.width = width;
        cursor.height = height;
        cursor.argb = premultipliedCursor(SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t),
                                          static_cast<std::size_t>(bitmap->stride), width, height, *layoutOfBitmap);
    }

    void process()
    {
        // Without a free buffer there is nothing to do this round.
        pw_buffer* b = pw_stream_dequeue_buffer(stream);
        if (!b) return;
        spa_buffer* buffer = b->buffer;
        if (configuration.drawsCursor) readCursor(buffer);
        auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        // A buffer marked corrupted in its header or chunk is not read as a picture, though its
        // cursor was already read.
        const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
        spa_data& data = buffer->datas[0];
        const bool hasPicture = !corrupted && data.data && data.chunk && data.chunk->size > 0
                                && !(data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && layout;
        if (hasPicture) {
            const int width = static_cast<int>(format.size.width), height = static_cast<int>(format.size.height);
            // A zero stride falls back to tightly packed rows, width × 4 bytes.
            const std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride)
                                                              : static_cast<std::size_t>(width) * 4;
            // Uses the whole buffer unless a valid crop meta narrows it.
            PixelRect valid{0, 0, width, height};
            if (auto* crop = static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
                crop && spa_meta_region_is_valid(crop))
                valid = {crop->region.position.x, crop->region.position.y, static_cast<int>(crop->region.size.width),
                         static_cast<int>(crop->region.size.height)};
            // Maps the configured area, given in the logical size, onto the picture's pixels
            // within the valid region.
            cutOut = pixelsOfArea(configuration.area, configuration.logicalWidth, configuration.logicalHeight, width,
                                  height, valid);
            // This is the bytes needed through the end of the cut's last row. For y 10, height
            // 100, x 20, width 300 and stride 7680: 109 × 7680 + 320 × 4 = 838400.
            const std::size_t needed = cutOut.height > 0 ? (cutOut.y + cutOut.height - 1) * stride + (cutOut.x + cutOut.width) * 4 : 0;
            const std::size_t available = data.chunk->offset < data.maxsize ? data.maxsize - data.chunk->offset : 0;
            // A cut that does not fit is skipped, and the last published picture stays in place.
            if (cutOut.width > 0 && needed <= available) {
                base = bgraImage(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, stride, *layout, cutOut);
                publish(base);
            }
        } else if (configuration.drawsCursor && base.width > 0) {
            // Only the pointer moved.
            publish(base);
        }
        // The dequeued buffer goes back to PipeWire on every path, picture or not.
        pw_stream_queue_buffer(stream, b);
    }

    void formatChanged(const spa_pod* param)
    {
        uint32_t mediaType = 0, mediaSubtype = 0;
        // Only raw video is handled. Anything else is ignored and no buffer parameters are sent.
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
            || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        if (spa_format_video_raw_parse(param, &format) < 0) return;
        layout = pixelLayoutForVideoFormat(format.format);
        // A negotiated pixel format this code cannot read ends the stream as unreachable.
        if (!layout) {
            fail(StopReason::unreachable, portal_texts::kPipeWireUnreachable);
            return;
        }
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[4];
        // The requests follow in order: buffers (8 preferred, 2 to 16, memory pointers or memfds),
        // header meta, crop meta, and cursor meta only when the cursor is drawn. params has room
        // for all four.
        int count = 0;
        // Memory we can read directly; never GPU buffers.
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
        // The cursor meta size ranges from a 1×1 bitmap to kCursorSide×kCursorSide, preferring the
        // largest.
        if (configuration.drawsCursor)
            params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursorMetaSize(kCursorSide)), static_cast<int>(cursorMetaSize(1)),
                                         static_cast<int>(cursorMetaSize(kCursorSide)))));
        pw_stream_update_params(stream, params, static_cast<uint32_t>(count));
    }

    void stateChanged(pw_stream_state state)
    {
        // Remembers that the stream once ran, so a later disconnect can be told apart from a
        // connection that never started.
        if (state == PW_STREAM_STATE_STREAMING) wasStreaming = true;
        if (state == PW_STREAM_STATE_ERROR) fail(StopReason::lost, portal_texts::kPipeWireLost);
        // The desktop took the stream away.
        if (state == PW_STREAM_STATE_UNCONNECTED && wasStreaming) fail(StopReason::sharingEnded, portal_texts::kSharingEnded);
    }

    void pace()
    {
        // fps is clamped to at least 1, so the division is always defined. At 30 fps the interval
        // is 33333333 ns.
        const int fps = std::max(1, configuration.framesPerSecond);
        const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
        const MediaTime frameDuration = MediaTime::make(1, fps);
        std::optional<SampleBuffer> last;
        auto nextTick = std::chrono::steady_clock::now() + interval;
        std::unique_lock lock(mutex);
        for (;;) {
            // Only a stop request ends the wait early. A new picture waits for the next tick, so
            // frames leave at the configured rate.
            changed.wait_until(lock, nextTick, [&] { return stopRequested; });
            if (stopRequested) return;
            const auto now = std::chrono::steady_clock::now();
            if (now < nextTick) continue;
            nextTick += interval;
            // After a 100 ms stall at 30 fps, the next tick lands one interval from now instead of
            // firing three overdue ticks at once.
            if (nextTick < now) nextTick = now + interval; // fell behind: no burst
            std::optional<SampleBuffer> frame;
            if (fresh) {
                SampleBuffer buffer;
                // Frames are stamped on the pacer's clock at sending time, not with PipeWire's
                // buffer time.
                buffer.presentationTime = X11ScreenStream::now();
                buffer.duration = frameDuration;
                buffer.frameStatus = kFrameStatusComplete;
                // Taking the picture out of fresh means a tick without a new picture repeats
                // `last` instead.
                buffer.image = std::move(fresh);
                fresh.reset();
                last = buffer;
                frame = buffer;
            } else if (last) {
                // A still screen: the segment still wants its steady rate.
                frame = last->retimed(X11ScreenStream::now(), frameDuration);
            }
            // Nothing is sent before the first picture arrives, or when no onFrame is set.
            if (!frame || !delegate.onFrame) continue;
            // The mutex is released during the callback, so PipeWire's thread can publish
            // meanwhile and stop() can take the lock.
            lock.unlock();
            delegate.onFrame(*frame);
            lock.lock();
        }
    }
};

PipeWireScreenStream::PipeWireScreenStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::expected<std::unique_ptr<PipeWireScreenStream>, std::string> PipeWireScreenStream::make(Configuration configuration,
                                                                                             Delegate delegate)
{
    initPipeWire();
    auto state = std::make_unique<State>();
    state->configuration = std::move(configuration);
    state->delegate = std::move(delegate);
    // State lives on the heap behind the stream, so the address given to the listeners below stays
    // fixed when the unique_ptr moves.
    std::unique_ptr<PipeWireScreenStream> stream(new PipeWireScreenStream(std::move(state)));
    State& s = *stream->m_state;

    s.loop = pw_thread_loop_new("kestrova-screen", nullptr);
    // Early returns leave partly built objects to the destructor, which frees each one that is
    // non-null.
    if (!s.loop) return std::unexpected(std::string(portal_texts::kPipeWireUnreachable));
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context || pw_thread_loop_start(s.loop) < 0) return std::unexpected(std::string(portal_texts::kPipeWireUnreachable));

    // The loop thread already runs, so PipeWire objects are set up under the loop lock. Every
    // failure path below unlocks first.
    pw_thread_loop_lock(s.loop);
    const auto unlockAndFail = [&] {
        pw_thread_loop_unlock(s.loop);
        return std::unexpected(std::string(portal_texts::kPipeWireUnreachable));
    };
    // The connection takes the descriptor over.
    s.core = pw_context_connect_fd(s.context, s.configuration.remote.release(), nullptr, 0);
    if (!s.core) return unlockAndFail();
    s.coreEvents.version = PW_VERSION_CORE_EVENTS;
    // Only errors on the core object itself end the stream; errors for other ids are ignored.
    s.coreEvents.error = [](void* data, uint32_t id, int, int, const char*) {
        if (id == PW_ID_CORE) static_cast<State*>(data)->fail(StopReason::lost, portal_texts::kPipeWireLost);
    };
    pw_core_add_listener(s.core, &s.coreListener, &s.coreEvents, &s);

    s.stream = pw_stream_new(s.core, "Kestrova screen",
                             // Never moved to another source once the shared one goes.
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_DONT_RECONNECT, "true",
                                               nullptr));
    if (!s.stream) return unlockAndFail();
    s.streamEvents.version = PW_VERSION_STREAM_EVENTS;
    // The lambdas capture nothing, so they convert to C callbacks. `data` is the State passed at
    // registration.
    s.streamEvents.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        static_cast<State*>(data)->stateChanged(state);
    };
    s.streamEvents.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format && param) static_cast<State*>(data)->formatChanged(param);
    };
    s.streamEvents.process = [](void* data) { static_cast<State*>(data)->process(); };
    pw_stream_add_listener(s.stream, &s.streamListener, &s.streamEvents, &s);

    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    // The enum choice starts with its default, the first offered format, then lists every offered
    // format.
    const std::vector<std::uint32_t> formats = offeredVideoFormats();
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice{};
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&builder, formats.front());
    for (std::uint32_t f : formats) spa_pod_builder_id(&builder, f);
    spa_pod_builder_pop(&builder, &choice);
    // The logical size, at least 1×1, is preferred; any size up to 16384×16384 is accepted.
    const spa_rectangle defaultSize{static_cast<uint32_t>(std::max(1, s.configuration.logicalWidth)),
                                    static_cast<uint32_t>(std::max(1, s.configuration.logicalHeight))};
    const spa_rectangle minSize{1, 1}, maxSize{16384, 16384};
    // The configured rate is preferred, and anything from 0 to 1000 is accepted. The pacer sets
    // the rate frames actually leave at.
    const spa_fraction defaultRate{static_cast<uint32_t>(std::max(1, s.configuration.framesPerSecond)), 1};
    const spa_fraction minRate{0, 1}, maxRate{1000, 1};
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))};
    // MAP_BUFFERS has PipeWire map memfd buffers, so data.data can be read in process.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(s.stream, PW_DIRECTION_INPUT, s.configuration.nodeID, flags, params, 1) < 0)
        return unlockAndFail();
    pw_thread_loop_unlock(s.loop);
    return stream;
}

PipeWireScreenStream::~PipeWireScreenStream()
{
    // stop() joins the pacer and disconnects the stream before anything they use is destroyed.
    stop();
    State& s = *m_state;
    // Stopping the loop thread first means no callback runs while stream, core, context and loop
    // are destroyed in that order.
    if (s.loop) pw_thread_loop_stop(s.loop);
    if (s.stream) pw_stream_destroy(s.stream);
    if (s.core) pw_core_disconnect(s.core);
    if (s.context) pw_context_destroy(s.context);
    if (s.loop) pw_thread_loop_destroy(s.loop);
}

void PipeWireScreenStream::start()
{
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    // Starts the pacer at most once, and never after stop(). Repeated calls do nothing.
    if (s.pacer.joinable() || s.stopRequested) return;
    s.pacer = std::thread([&s] { s.pace(); });
}

void PipeWireScreenStream::stop()
{
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        s.stopRequested = true;
        s.changed.notify_all();
    }
    // The join happens outside the mutex, because the pacer needs the lock to see the request and
    // return.
    if (s.pacer.joinable()) s.pacer.join();
    if (!s.loop) return;
    pw_thread_loop_lock(s.loop);
    // Ours, not the desktop's: no error for this end.
    s.ended = true;
    if (s.stream) pw_stream_disconnect(s.stream);
    pw_thread_loop_unlock(s.loop);
}

} // namespace kestrova::app
