// A PipeWire video source for tests: a 640 × 360 BGRx picture whose left half is one colour and
// right half another (RRGGBB arguments), sent 30 times a second, as a screen-sharing portal's
// stream would be. Prints "node <id>" once the node exists and runs until killed.
// Usage: kestrova-test-pipewire-source LEFT RIGHT
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each row holds 640 pixels of 4 bytes, so kStride is 2560 and a whole frame is 2560 × 360 =
// 921600 bytes, the size that onTimeout checks and onParamChanged requests.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kStride = kWidth * 4;

// State shared by every callback through the user-data pointer; `announced` keeps the "node" line
// to a single print even though the stream's state changes many times.
struct Source {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    unsigned long left = 0;
    unsigned long right = 0;
    bool announced = false;
};

// Writes bytes in BGRx order (blue, green, red, then 0xff in the padding byte), so the colour
// 0x336699 becomes 0x99, 0x66, 0x33, 0xff; columns 0–319 take `left` and 320–639 take `right`.
void fill(std::uint8_t* pixels, const Source& s)
{
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = pixels + y * kStride;
        for (int x = 0; x < kWidth; ++x) {
            const unsigned long colour = x < kWidth / 2 ? s.left : s.right;
            row[x * 4 + 0] = static_cast<std::uint8_t>(colour & 0xff);
            row[x * 4 + 1] = static_cast<std::uint8_t>((colour >> 8) & 0xff);
            row[x * 4 + 2] = static_cast<std::uint8_t>((colour >> 16) & 0xff);
            row[x * 4 + 3] = 0xff;
        }
    }
}

// Runs on each timer tick; when no free buffer is available the tick is skipped and no frame is
// sent.
void onTimeout(void* data, std::uint64_t)
{
    auto& s = *static_cast<Source*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s.stream);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    // Only a mapped buffer that can hold a full frame gets filled, but the buffer is queued back
    // in either case so it is not held forever.
    if (d.data && d.maxsize >= static_cast<std::uint32_t>(kStride * kHeight)) {
        fill(static_cast<std::uint8_t*>(d.data), s);
        d.chunk->offset = 0;
        d.chunk->stride = kStride;
        d.chunk->size = kStride * kHeight;
    }
    pw_stream_queue_buffer(s.stream, b);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto& s = *static_cast<Source*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "stream error: %s\n", error ? error : "");
        pw_main_loop_quit(s.loop);
    }
    if (!s.announced && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
        s.announced = true;
        std::printf("node %u\n", pw_stream_get_node_id(s.stream));
        std::fflush(stdout);
    }
    // While streaming, the timer fires every 1000000000 / 30 = 33333333 ns; in any other state
    // both times are zero, which stops it. The first expiry is 1 ns rather than 0, because zero
    // would disarm the timer instead of starting it.
    timespec interval{0, state == PW_STREAM_STATE_STREAMING ? 1000000000 / 30 : 0};
    timespec first{0, state == PW_STREAM_STATE_STREAMING ? 1 : 0};
    pw_loop_update_timer(pw_main_loop_get_loop(s.loop), s.timer, &first, &interval, false);
}

// Answers a negotiated format with the buffer layout: 4 buffers (allowed range 2 to 8), one block
// of 921600 bytes with a stride of 2560, in memfd or plain memory; a cleared (null) format or any
// other parameter is ignored.
void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto& s = *static_cast<Source*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    std::uint8_t storage[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(kStride * kHeight),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kStride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(s.stream, params, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrova-test-pipewire-source LEFT RIGHT\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Source s;
    // Arguments are read as hexadecimal, so "ff0000" gives 0xff0000; text with no hex digits reads
    // as 0, which is black.
    s.left = std::strtoul(argv[1], nullptr, 16);
    s.right = std::strtoul(argv[2], nullptr, 16);
    s.loop = pw_main_loop_new(nullptr);
    // The timer exists before the stream, so the first state change already has a timer to update.
    s.timer = pw_loop_add_timer(pw_main_loop_get_loop(s.loop), onTimeout, &s);
    // Static so that the event table outlives every use the stream makes of it.
    static pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    s.stream = pw_stream_new_simple(pw_main_loop_get_loop(s.loop), "kestrova-test-source",
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                                      "kestrova-test-source", nullptr),
                                    &events, &s);

    // A single offered format: raw BGRx at 640 × 360 and 30 frames per second, the values fill and
    // the timer assume.
    std::uint8_t storage[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_rectangle size{kWidth, kHeight};
    const spa_fraction rate{30, 1};
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    // As driver, the stream sets its own pace from the timer; MAP_BUFFERS makes `d.data` point at
    // usable memory for memfd buffers too.
    pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    // Returns only when a stream error quits the loop; when the process is killed, the teardown
    // below never runs.
    pw_main_loop_run(s.loop);
    pw_stream_destroy(s.stream);
    pw_main_loop_destroy(s.loop);
    pw_deinit();
    return 0;
}
