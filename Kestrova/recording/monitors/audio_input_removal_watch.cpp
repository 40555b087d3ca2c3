/*
 * Watches a sound server for audio inputs going away and hands each removed input's name to a
 * callback. `start` makes the watch under a shared_ptr, and `begin` builds a Loop that owns a
 * libpulse threaded main loop and its context. Once the context is ready, the Loop subscribes to
 * source events and lists the existing sources into an index-to-name map. A later removal of a
 * remembered index calls the watch's lambda on the loop's thread, and that lambda passes the
 * report to `m_context` through deliverLater. Stopping or destroying the watch drops the Loop, and
 * its destructor stops the loop thread before it frees the context.
 */
#include "Kestrova/recording/monitors/audio_input_removal_watch.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <map>

namespace kestrova::app {

// Everything here but `start` and `stop` runs on the loop's thread.
struct AudioInputRemovalWatch::Loop {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    base::Logger logger;
    std::function<void(const std::string&)> removed;
    std::map<std::uint32_t, std::string> inputs; // source index → name
    bool ended = false;                          // unreachable or lost, already logged

    Loop(base::Logger logger, std::function<void(const std::string&)> removed)
        : logger(std::move(logger)), removed(std::move(removed))
    {
    }

    // The callbacks are cleared before disconnecting, so the disconnect cannot call stateChanged
    // or serverEvent on a Loop that is being destroyed.
    ~Loop()
    {
        // Stopping joins the loop's thread: no callback runs after it.
        if (mainloop)
            pa_threaded_mainloop_stop(mainloop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (mainloop)
            pa_threaded_mainloop_free(mainloop);
    }

    // Returns false at the first step that fails and leaves what was made for the destructor to
    // free. The caller then drops the Loop.
    bool start(const std::string& server)
    {
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop)
            return false;
        // The second argument is the client name the sound server shows for this connection.
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Kestrova recording");
        if (!context)
            return false;
        pa_context_set_state_callback(context, &Loop::stateChanged, this);
        pa_context_set_subscribe_callback(context, &Loop::serverEvent, this);
        // No autospawn: a missing server is an answer, not something to start.
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        // The thread starts last, so no callback can run before both callbacks above are set.
        return pa_threaded_mainloop_start(mainloop) >= 0;
    }

    // A READY context starts the subscription and the listing. A failed or terminated context is
    // logged only once, through `ended`.
    static void stateChanged(pa_context* context, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            // Subscribed before listing, so an input that comes meanwhile is not missed.
            pa_operation_unref(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
            // Dropping the operation handle at once does not cancel it: `listed` still receives
            // each reply.
            pa_operation_unref(pa_context_get_source_info_list(context, &Loop::listed, loop));
        } else if (!PA_CONTEXT_IS_GOOD(state) && !loop->ended) {
            loop->ended = true;
            loop->logger.error("audio input removal is not watched: %{public}s",
                               std::string(pa_strerror(pa_context_errno(context))));
        }
    }

    // A repeated index overwrites the name already held for it. A null info or a source without a
    // name is skipped.
    void remember(const pa_source_info* info)
    {
        // Monitors play back what the speakers get; they are not inputs.
        if (info && info->monitor_of_sink == PA_INVALID_INDEX && info->name)
            inputs[info->index] = info->name;
    }

    // libpulse calls this once per source with `eol` 0 and then once more with `eol` nonzero. For
    // example, two microphones and one monitor log "watching audio inputs: 2".
    static void listed(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        if (eol == 0) {
            loop->remember(info);
            return;
        }
        loop->logger.info("watching audio inputs: %{public}d", static_cast<int>(loop->inputs.size()));
    }

    // Same filter as the listing, but it logs nothing at the end.
    static void added(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        if (eol == 0)
            static_cast<Loop*>(data)->remember(info);
    }

    // `type` carries the facility in some bits and the event kind in others, so each is masked out
    // separately. A NEW event only asks for the source's info, and the info arrives later in
    // `added`.
    static void serverEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE)
            return;
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW:
            pa_operation_unref(pa_context_get_source_info_by_index(context, index, &Loop::added, loop));
            break;
        case PA_SUBSCRIPTION_EVENT_REMOVE:
            // Removing an index that is not in the map does nothing, so a monitor or an unknown
            // source never reaches `removed`.
            if (const auto found = loop->inputs.find(index); found != loop->inputs.end()) {
                // The name is copied before erasing, because the erase invalidates `found`.
                const std::string name = found->second;
                loop->inputs.erase(found);
                loop->removed(name);
            }
            break;
        default:
            break;
        }
    }
};

std::shared_ptr<AudioInputRemovalWatch> AudioInputRemovalWatch::start(const std::string& server, Removed removed,
                                                                      QObject* context, base::Logger logger)
{
    auto watch = std::make_shared<AudioInputRemovalWatch>(std::move(removed), context, std::move(logger));
    watch->begin(server);
    return watch;
}

AudioInputRemovalWatch::AudioInputRemovalWatch(Removed removed, QObject* context, base::Logger logger)
    : m_removed(std::move(removed)), m_context(context), m_logger(std::move(logger))
{
}

AudioInputRemovalWatch::~AudioInputRemovalWatch()
{
    stop();
}

// Called only from `start`, after make_shared. weak_from_this needs the watch to be owned by a
// shared_ptr, or it returns an empty weak pointer.
void AudioInputRemovalWatch::begin(const std::string& server)
{
    // The loop holds the watch weakly: a report posted after the handle is released is dropped.
    m_loop = std::make_unique<Loop>(m_logger, [this, weak = weak_from_this()](const std::string& name) {
        deliverLater(m_context, weak, [name](AudioInputRemovalWatch& watch) {
            if (watch.m_removed)
                watch.m_removed(name);
        });
    });
    // If `stateChanged` already logged a failure, the generic message is skipped.
    if (!m_loop->start(server)) {
        if (!m_loop->ended)
            m_logger.error("audio input removal is not watched: the sound server cannot be reached");
        m_loop.reset();
    }
}

// Resetting the Loop joins its thread, so no removal is reported from the loop after this returns.
void AudioInputRemovalWatch::stop()
{
    m_stopped = true;
    m_loop.reset();
}

} // namespace kestrova::app
