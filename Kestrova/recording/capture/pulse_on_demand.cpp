// The libpulse functions the recording calls, resolved from libpulse when one of them is first
// called. libpulse brings a dozen more libraries (libpulsecommon, libsndfile and its FLAC,
// Vorbis, Opus and MP3 codecs, asyncns) that only a take's sound and its input watch use;
// linking it made the loader map and relocate all of them before the first window. Without
// libpulse every call fails the way libpulse reports a failure (no main loop, no context, a
// failed state), which the callers already handle as "no sound server".
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include "kestrova_base/library_on_demand.h"


namespace {

// The handle is a function-local static, so the library is opened only once, on the first call to
// any wrapper below, and C++ makes that first initialization thread-safe; every later call returns
// the same handle, including a null one when the open failed.
void* library()
{
    static void* const handle = kestrova::base::openLibraryOnDemand("libpulse.so.0");
    return handle;
}

// One function of libpulse, null when the library or the function is missing.
template <typename Function>
Function* resolve(const char* name)
{
    // Each wrapper calls this only once, through the static in `KESTROVA_PULSE`, so the lookup
    // cost is paid on a function's first use and never again.
    return kestrova::base::resolveOnDemand<Function>(library(), name);
}

// Declares a static `real` in the wrapper, typed with `decltype` of the header's declaration of
// the same function, so its signature always matches libpulse's; `#name` gives the symbol to look
// up in `library()`'s handle. These extern "C" definitions supply the libpulse symbols themselves,
// so the recording's calls land here and reach libpulse only through `real`.
#define KESTROVA_PULSE(name) static auto* const real = resolve<decltype(::name)>(#name)

} // namespace

extern "C" {

// Connect, like the other int-returning calls that fail, returns a negative error code when
// missing, the sign libpulse uses for failure.
int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api)
{
    KESTROVA_PULSE(pa_context_connect);
    return real ? real(c, server, flags, api) : -PA_ERR_NOTSUPPORTED;
}

// Functions that return nothing just do nothing without libpulse; there is no object from libpulse
// to release or configure.
void pa_context_disconnect(pa_context* c)
{
    KESTROVA_PULSE(pa_context_disconnect);
    if (real)
        real(c);
}

// Returned positive, as a context error number is, so passing it on to `pa_strerror` still yields
// a message.
int pa_context_errno(const pa_context* c)
{
    KESTROVA_PULSE(pa_context_errno);
    return real ? real(c) : PA_ERR_NOTSUPPORTED;
}

// Calls that start an operation return a null operation, the result libpulse gives when an
// operation could not be started.
pa_operation* pa_context_get_sink_info_by_index(pa_context* c, uint32_t idx, pa_sink_info_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_get_sink_info_by_index);
    return real ? real(c, idx, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_sink_input_info_list(pa_context* c, pa_sink_input_info_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_get_sink_input_info_list);
    return real ? real(c, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_source_info_by_index(pa_context* c, uint32_t idx, pa_source_info_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_get_source_info_by_index);
    return real ? real(c, idx, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_source_info_by_name(pa_context* c, const char* name, pa_source_info_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_get_source_info_by_name);
    return real ? real(c, name, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_source_info_list(pa_context* c, pa_source_info_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_get_source_info_list);
    return real ? real(c, cb, userdata) : nullptr;
}

// A failed context state ends at once any loop that waits for the context to become ready or to
// fail.
pa_context_state_t pa_context_get_state(const pa_context* c)
{
    KESTROVA_PULSE(pa_context_get_state);
    return real ? real(c) : PA_CONTEXT_FAILED;
}

// With no library the main loop, its API and the context are all null, so a capture fails at its
// first step.
pa_context* pa_context_new(pa_mainloop_api* mainloop, const char* name)
{
    KESTROVA_PULSE(pa_context_new);
    return real ? real(mainloop, name) : nullptr;
}

void pa_context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_set_state_callback);
    if (real)
        real(c, cb, userdata);
}

void pa_context_set_subscribe_callback(pa_context* c, pa_context_subscribe_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_set_subscribe_callback);
    if (real)
        real(c, cb, userdata);
}

pa_operation* pa_context_subscribe(pa_context* c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_context_subscribe);
    return real ? real(c, m, cb, userdata) : nullptr;
}

void pa_context_unref(pa_context* c)
{
    KESTROVA_PULSE(pa_context_unref);
    if (real)
        real(c);
}

// A cancelled rather than running state lets a loop waiting for an operation to finish stop
// instead of waiting on.
pa_operation_state_t pa_operation_get_state(const pa_operation* o)
{
    KESTROVA_PULSE(pa_operation_get_state);
    return real ? real(o) : PA_OPERATION_CANCELLED;
}

void pa_operation_unref(pa_operation* o)
{
    KESTROVA_PULSE(pa_operation_unref);
    if (real)
        real(o);
}

// Null is what libpulse returns for a key the property list lacks.
const char* pa_proplist_gets(const pa_proplist* p, const char* key)
{
    KESTROVA_PULSE(pa_proplist_gets);
    return real ? real(p, key) : nullptr;
}

int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags)
{
    KESTROVA_PULSE(pa_stream_connect_record);
    return real ? real(s, dev, attr, flags) : -PA_ERR_NOTSUPPORTED;
}

int pa_stream_disconnect(pa_stream* s)
{
    KESTROVA_PULSE(pa_stream_disconnect);
    return real ? real(s) : -PA_ERR_NOTSUPPORTED;
}

int pa_stream_drop(pa_stream* p)
{
    KESTROVA_PULSE(pa_stream_drop);
    return real ? real(p) : -PA_ERR_NOTSUPPORTED;
}

// A failed stream state, like the failed context state, ends a wait for the stream to become
// ready.
pa_stream_state_t pa_stream_get_state(const pa_stream* p)
{
    KESTROVA_PULSE(pa_stream_get_state);
    return real ? real(p) : PA_STREAM_FAILED;
}

const pa_timing_info* pa_stream_get_timing_info(pa_stream* s)
{
    KESTROVA_PULSE(pa_stream_get_timing_info);
    return real ? real(s) : nullptr;
}

pa_stream* pa_stream_new(pa_context* c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map)
{
    KESTROVA_PULSE(pa_stream_new);
    return real ? real(c, name, ss, map) : nullptr;
}

int pa_stream_peek(pa_stream* p, const void** data, size_t* nbytes)
{
    KESTROVA_PULSE(pa_stream_peek);
    return real ? real(p, data, nbytes) : -PA_ERR_NOTSUPPORTED;
}

// Zero readable bytes means a read callback finds nothing to take.
size_t pa_stream_readable_size(const pa_stream* p)
{
    KESTROVA_PULSE(pa_stream_readable_size);
    return real ? real(p) : 0;
}

int pa_stream_set_monitor_stream(pa_stream* s, uint32_t sink_input_idx)
{
    KESTROVA_PULSE(pa_stream_set_monitor_stream);
    return real ? real(s, sink_input_idx) : -PA_ERR_NOTSUPPORTED;
}

void pa_stream_set_read_callback(pa_stream* p, pa_stream_request_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_stream_set_read_callback);
    if (real)
        real(p, cb, userdata);
}

void pa_stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_stream_set_state_callback);
    if (real)
        real(s, cb, userdata);
}

pa_operation* pa_stream_update_timing_info(pa_stream* p, pa_stream_success_cb_t cb, void* userdata)
{
    KESTROVA_PULSE(pa_stream_update_timing_info);
    return real ? real(p, cb, userdata) : nullptr;
}

void pa_stream_unref(pa_stream* s)
{
    KESTROVA_PULSE(pa_stream_unref);
    if (real)
        real(s);
}

// Any error code maps to this fixed message, so the returned text is never null and names the load
// failure.
const char* pa_strerror(int error)
{
    KESTROVA_PULSE(pa_strerror);
    return real ? real(error) : "libpulse could not be loaded";
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* m)
{
    KESTROVA_PULSE(pa_threaded_mainloop_free);
    if (real)
        real(m);
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m)
{
    KESTROVA_PULSE(pa_threaded_mainloop_get_api);
    return real ? real(m) : nullptr;
}

void pa_threaded_mainloop_lock(pa_threaded_mainloop* m)
{
    KESTROVA_PULSE(pa_threaded_mainloop_lock);
    if (real)
        real(m);
}

pa_threaded_mainloop* pa_threaded_mainloop_new()
{
    KESTROVA_PULSE(pa_threaded_mainloop_new);
    return real ? real() : nullptr;
}

void pa_threaded_mainloop_signal(pa_threaded_mainloop* m, int wait_for_accept)
{
    KESTROVA_PULSE(pa_threaded_mainloop_signal);
    if (real)
        real(m, wait_for_accept);
}

int pa_threaded_mainloop_start(pa_threaded_mainloop* m)
{
    KESTROVA_PULSE(pa_threaded_mainloop_start);
    return real ? real(m) : -PA_ERR_NOTSUPPORTED;
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop* m)
{
    KESTROVA_PULSE(pa_threaded_mainloop_stop);
    if (real)
        real(m);
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m)
{
    KESTROVA_PULSE(pa_threaded_mainloop_unlock);
    if (real)
        real(m);
}

// Returns at once when missing.
void pa_threaded_mainloop_wait(pa_threaded_mainloop* m)
{
    KESTROVA_PULSE(pa_threaded_mainloop_wait);
    if (real)
        real(m);
}

// Zero bytes for any duration when the library is missing.
size_t pa_usec_to_bytes(pa_usec_t t, const pa_sample_spec* spec)
{
    KESTROVA_PULSE(pa_usec_to_bytes);
    return real ? real(t, spec) : 0;
}

} // extern "C"
