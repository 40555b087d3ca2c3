#include "Kestrova/recording/capture/pulse_audio_capture.h"

#include "Kestrova/recording/capture/audio_capture_timeline.h"
#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/capture/x11_screen_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace kestrova::app {

namespace {

const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, PulseAudioCapture::kSampleRate, PulseAudioCapture::kChannels};

} // namespace

// A context on a threaded main loop, connected and ready, or nothing.
// Outside the anonymous namespace: State, which has linkage, holds one.
struct PulseConnection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    ~PulseConnection()
    {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    bool connect(const std::string& server)
    {
        loop = pa_threaded_mainloop_new();
        if (!loop) return false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kestrova recording");
        if (!context) return false;
        pa_context_set_state_callback(
            context, [](pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
            loop);
        // No autospawn: a missing server is an answer, not something to start.
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_threaded_mainloop_lock(loop);
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                pa_threaded_mainloop_unlock(loop);
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        pa_threaded_mainloop_unlock(loop);
        return true;
    }

    // Runs an operation to its end; the loop's lock must be held.
    void await(pa_operation* operation)
    {
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(operation);
    }
};

std::expected<std::vector<RecordingMicrophone>, std::string> listPulseMicrophones(const std::string& server)
{
    PulseConnection connection;
    if (!connection.connect(server)) return std::unexpected(std::string(capture_texts::kSoundServerUnreachable));
    struct Listing {
        pa_threaded_mainloop* loop;
        std::vector<RecordingMicrophone> microphones;
    } listing{connection.loop, {}};
    pa_threaded_mainloop_lock(connection.loop);
    connection.await(pa_context_get_source_info_list(
        connection.context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* listing = static_cast<Listing*>(data);
            // Monitors play back what the speakers get; they are not microphones.
            if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                listing->microphones.push_back({info->name, info->description ? info->description : info->name});
            pa_threaded_mainloop_signal(listing->loop, 0);
        },
        &listing));
    pa_threaded_mainloop_unlock(connection.loop);
    return listing.microphones;
}

// What a stream's callbacks are given: the capture and the stream's FIFO. Outside the anonymous
// namespace: State, which has linkage, holds them.
struct PulseStreamSlot {
    PulseAudioCapture::State* state;
    std::size_t index;
};

struct PulseAudioCapture::State {
    Configuration configuration;
    Delegate delegate;
    PulseConnection connection;
    std::vector<pa_stream*> streams;
    std::vector<std::unique_ptr<PulseStreamSlot>> slots;
    // One FIFO of interleaved samples per stream; mixed once every stream has data.
    std::vector<std::deque<float>> pending;
    AudioCaptureTimeline timeline{kSampleRate};
    std::uint32_t microphoneIndex = PA_INVALID_INDEX;
    bool appStreams = false;
    bool ended = false;     // an error or the stop: no more callbacks
    bool removedSent = false;

    void fail()
    {
        if (ended) return;
        ended = true;
        if (delegate.onStoppedWithError) delegate.onStoppedWithError(std::string(capture_texts::kSoundServerLost));
    }

    void microphoneRemoved()
    {
        if (removedSent || ended) return;
        removedSent = true;
        if (delegate.onSourceRemoved) delegate.onSourceRemoved(configuration.microphoneName);
    }

    // Whole 10 ms chunks, so every buffer's level is measured over the same length.
    static constexpr std::size_t kChunk = kSampleRate / 100 * kChannels;

    static constexpr std::int64_t kFrameBytes = kChannels * sizeof(float);
    // How often the first stream's timing report is renewed.
    static constexpr double kReportInterval = 0.5;
    // Longer than any hold of the app a take survives: a report that looks older was stamped
    // before the wall clock jumped forward.
    static constexpr std::int64_t kTrustedReportAgeMicroseconds = 60 * 1000000;
    std::int64_t readFrames = 0; // of the first stream, holes included: its next unread frame
    std::optional<MediaTime> reportRequested;

    // The first stream's latest timing report, once its samples flow (one from before places
    // nothing); asks for a fresh one now and then. How far the server's write position lies
    // ahead of ours says how long the samples waited, however long the app was held.
    std::optional<AudioCaptureTimeline::Report> report(MediaTime now)
    {
        if (streams.empty()) return std::nullopt;
        if (!reportRequested || (now - *reportRequested).seconds() >= kReportInterval) {
            if (pa_operation* operation = pa_stream_update_timing_info(streams.front(), nullptr, nullptr))
                pa_operation_unref(operation);
            reportRequested = now;
        }
        const pa_timing_info* info = pa_stream_get_timing_info(streams.front());
        if (!info || info->write_index_corrupt || info->write_index <= 0) return std::nullopt;
        // The report is stamped by the wall clock; the pictures use the monotonic one.
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const std::int64_t ageMicroseconds = (static_cast<std::int64_t>(wall.tv_sec) - info->timestamp.tv_sec) * 1000000
                                             + wall.tv_nsec / 1000 - info->timestamp.tv_usec;
        // A wall clock set back or far forward since the report says nothing about the samples.
        if (ageMicroseconds < 0 || ageMicroseconds > kTrustedReportAgeMicroseconds) return std::nullopt;
        const MediaTime written = now - MediaTime::make(ageMicroseconds + static_cast<std::int64_t>(info->source_usec), 1000000);
        return AudioCaptureTimeline::Report{info->write_index / kFrameBytes, written};
    }

    void deliverMixed()
    {
        std::size_t available = SIZE_MAX;
        for (const auto& fifo : pending) available = std::min(available, fifo.size());
        if (available == SIZE_MAX) return;
        available -= available % kChunk;
        if (available == 0) return;
        auto audio = std::make_shared<AudioBufferList>();
        audio->buffers.emplace_back(available * sizeof(float));
        auto* mixed = reinterpret_cast<float*>(audio->buffers.front().data());
        std::fill(mixed, mixed + available, 0.0f);
        for (auto& fifo : pending) {
            for (std::size_t i = 0; i < available; ++i) mixed[i] += fifo[i];
            fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(available));
        }
        const auto frames = static_cast<std::int64_t>(available / kChannels);
        SampleBuffer buffer;
        AudioFormat format;
        format.channelsPerFrame = kChannels;
        format.sampleRate = kSampleRate;
        buffer.audioFormat = format;
        buffer.audio = std::move(audio);
        buffer.sampleCount = frames;
        // Stamped by when they were captured, on the stream clock the screen uses too, not by
        // when they arrived: after the app was held, the server's kept samples arrive late.
        const MediaTime now = X11ScreenStream::now();
        const auto heldBack = static_cast<std::int64_t>(pending.front().size() / kChannels);
        buffer.presentationTime = timeline.place(frames, readFrames - heldBack, now - MediaTime::make(heldBack, kSampleRate),
                                                 report(now));
        buffer.duration = MediaTime::make(frames, kSampleRate);
        if (delegate.onSamples) delegate.onSamples(buffer);
    }
};

namespace {

void onRead(pa_stream* stream, std::size_t, void* data)
{
    auto* slot = static_cast<PulseStreamSlot*>(data);
    PulseAudioCapture::State* state = slot->state;
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
        if (slot->index == 0) state->readFrames += static_cast<std::int64_t>(length) / PulseAudioCapture::State::kFrameBytes;
        if (!state->ended) {
            auto& fifo = state->pending[slot->index];
            if (bytes) {
                const auto* samples = static_cast<const float*>(bytes);
                fifo.insert(fifo.end(), samples, samples + length / sizeof(float));
            } else {
                fifo.insert(fifo.end(), length / sizeof(float), 0.0f); // a hole: silence
            }
        }
        pa_stream_drop(stream);
    }
    if (!state->ended) state->deliverMixed();
}

// The monitor sources an application's playing streams go to, each with the stream to follow:
// (source name, sink input). Called with the loop locked.
std::vector<std::pair<std::string, std::uint32_t>> applicationInputs(PulseConnection& c, std::int32_t processID)
{
    std::vector<std::pair<std::string, std::uint32_t>> inputs;
    struct Finder {
        pa_threaded_mainloop* loop;
        std::int32_t pid;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found; // (sink input, sink)
    } finder{c.loop, processID, {}};
    c.await(pa_context_get_sink_input_info_list(
        c.context,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
            auto* finder = static_cast<Finder*>(data);
            if (eol == 0 && info) {
                const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                if (pid && std::to_string(finder->pid) == pid) finder->found.emplace_back(info->index, info->sink);
            }
            pa_threaded_mainloop_signal(finder->loop, 0);
        },
        &finder));
    for (auto [input, sink] : finder.found) {
        struct Monitor {
            pa_threaded_mainloop* loop;
            std::string name;
        } monitor{c.loop, {}};
        c.await(pa_context_get_sink_info_by_index(
            c.context, sink,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* monitor = static_cast<Monitor*>(data);
                if (eol == 0 && info && info->monitor_source_name) monitor->name = info->monitor_source_name;
                pa_threaded_mainloop_signal(monitor->loop, 0);
            },
            &monitor));
        if (!monitor.name.empty()) inputs.emplace_back(monitor.name, input);
    }
    return inputs;
}

} // namespace

std::expected<std::unique_ptr<PulseAudioCapture>, std::string> PulseAudioCapture::make(Configuration configuration,
                                                                                       Delegate delegate)
{
    auto state = std::make_unique<State>();
    state->configuration = std::move(configuration);
    state->delegate = std::move(delegate);
    if (!state->connection.connect(state->configuration.server))
        return std::unexpected(std::string(capture_texts::kSoundServerUnreachable));
    PulseConnection& c = state->connection;
    pa_threaded_mainloop_lock(c.loop);

    // What to record: (source name, sink input to follow or PA_INVALID_INDEX).
    std::vector<std::pair<std::string, std::uint32_t>> inputs;
    if (state->configuration.source == Source::application) {
        inputs = applicationInputs(c, state->configuration.processID);
        state->appStreams = !inputs.empty();
    }
    if (state->configuration.source == Source::microphone) {
        struct Lookup {
            pa_threaded_mainloop* loop;
            std::uint32_t index = PA_INVALID_INDEX;
        } lookup{c.loop};
        c.await(pa_context_get_source_info_by_name(
            c.context, state->configuration.microphoneName.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* lookup = static_cast<Lookup*>(data);
                if (eol == 0 && info) lookup->index = info->index;
                pa_threaded_mainloop_signal(lookup->loop, 0);
            },
            &lookup));
        if (lookup.index == PA_INVALID_INDEX) {
            pa_threaded_mainloop_unlock(c.loop);
            return std::unexpected(std::string(capture_texts::kSoundServerUnreachable));
        }
        state->microphoneIndex = lookup.index;
        inputs.emplace_back(state->configuration.microphoneName, PA_INVALID_INDEX);
    }
    // The system's sound, and an app's when it plays nothing yet.
    if (inputs.empty()) inputs.emplace_back("@DEFAULT_MONITOR@", PA_INVALID_INDEX);

    State* raw = state.get();
    pa_context_set_state_callback(
        c.context,
        [](pa_context* context, void* data) {
            auto* state = static_cast<State*>(data);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) state->fail();
            pa_threaded_mainloop_signal(state->connection.loop, 0);
        },
        raw);
    pa_context_set_subscribe_callback(
        c.context,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
            auto* state = static_cast<State*>(data);
            const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
            const bool source = (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE;
            if (removed && source && index == state->microphoneIndex) state->microphoneRemoved();
        },
        raw);
    if (state->microphoneIndex != PA_INVALID_INDEX)
        pa_operation_unref(pa_context_subscribe(c.context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));

    state->pending.resize(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        pa_stream* stream = pa_stream_new(c.context, "Recording", &kSpec, nullptr);
        if (!stream) break;
        if (inputs[i].second != PA_INVALID_INDEX) pa_stream_set_monitor_stream(stream, inputs[i].second);
        raw->slots.push_back(std::make_unique<PulseStreamSlot>(PulseStreamSlot{raw, i}));
        PulseStreamSlot* slot = raw->slots.back().get();
        pa_stream_set_read_callback(stream, onRead, slot);
        pa_stream_set_state_callback(
            stream,
            [](pa_stream* s, void* data) {
                if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)) || pa_stream_get_state(s) == PA_STREAM_UNCONNECTED) return;
                State* state = static_cast<PulseStreamSlot*>(data)->state;
                // The server is still there but our source is not: the microphone went away.
                const bool serverUp = PA_CONTEXT_IS_GOOD(pa_context_get_state(state->connection.context));
                if (serverUp && state->microphoneIndex != PA_INVALID_INDEX)
                    state->microphoneRemoved();
                else
                    state->fail();
            },
            slot);
        // Ten-millisecond fragments keep the level and the writer close to real time.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &kSpec));
        const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, inputs[i].first.c_str(), &attributes, flags) < 0) {
            pa_stream_unref(stream);
            break;
        }
        state->streams.push_back(stream);
    }
    const bool complete = state->streams.size() == inputs.size();
    pa_threaded_mainloop_unlock(c.loop);
    std::unique_ptr<PulseAudioCapture> capture(new PulseAudioCapture(std::move(state)));
    if (!complete) return std::unexpected(std::string(capture_texts::kSoundServerUnreachable));
    return capture;
}

PulseAudioCapture::PulseAudioCapture(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

bool PulseAudioCapture::recordsApplicationStreams() const
{
    return m_state->appStreams;
}

void PulseAudioCapture::stop()
{
    if (!m_state || !m_state->connection.loop) return;
    pa_threaded_mainloop_lock(m_state->connection.loop);
    m_state->ended = true;
    for (pa_stream* stream : m_state->streams) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    m_state->streams.clear();
    pa_context_set_subscribe_callback(m_state->connection.context, nullptr, nullptr);
    pa_context_set_state_callback(m_state->connection.context, nullptr, nullptr);
    pa_threaded_mainloop_unlock(m_state->connection.loop);
    // Stopping the loop joins its thread: no callback runs after this.
    pa_threaded_mainloop_stop(m_state->connection.loop);
}

} // namespace kestrova::app
