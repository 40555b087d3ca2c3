/*
 * Mounts a server URL through GIO on a thread of its own that runs a private GMainContext.
 * startMount records a Request in the map and schedules beginMount onto that context. beginMount
 * mounts the server, lists its shares and takes one, either directly or through the prompts, then
 * mounts that share and reports its local path. Each Request owns its GIO objects and keeps itself
 * alive through `self` until complete runs once, which erases the map entry and calls the
 * completion. cancelMount and the destructor work through the request's GCancellable, and the
 * destructor also quits the loop and joins the thread.
 */
#include "Kestrova/queue/remote/gio_mount_driver.h"

#include "Kestrova/queue/remote/gio_mount_status.h"
#include "Kestrova/queue/remote/smb_mount_url.h"
#include "kestrova_base/log/logger.h"

// GLib names a struct member `signals`, which Qt's headers define away; another file compiled
// in the same unit may have included them.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <errno.h>

#include <functional>
#include <vector>

namespace kestrova::app {

struct GioMountDriver::Request {
    std::uint64_t id = 0;
    std::string serverURL;
    Completion completion;
    std::shared_ptr<MountPrompts> prompts;
    GCancellable* cancellable = nullptr;
    GMountOperation* operation = nullptr;
    GFile* share = nullptr;
    // Counts ask-password signals for this request; it is compared against
    // GioMountDriver::kSignInTries.
    int signInTries = 0;
    // Set when the tries run out, so that statusOf reports EACCES instead of the error GVfs
    // returns for the abort.
    bool signInRefused = false;
    // Makes complete idempotent: the first call wins and later calls return at once.
    bool done = false;
    // Keeps the request alive while GIO holds its address; dropped when it completes.
    std::shared_ptr<Request> self;
    std::function<void()> forget; // drops the driver's entry

    // Releases only the GIO references actually taken; share stays null until a share has been
    // chosen.
    ~Request()
    {
        if (share)
            g_object_unref(share);
        if (operation)
            g_object_unref(operation);
        if (cancellable)
            g_object_unref(cancellable);
    }
};

namespace {

using Request = GioMountDriver::Request;

// Turns a null C string, such as a missing host or default user, into an empty string.
std::string text(const char* value)
{
    return value ? std::string(value) : std::string();
}

void complete(Request& request, int status, std::optional<std::string> path);

// An error from another domain, or no error, is passed on as code -1 so only GIO error codes reach
// the mapping. Cancellations are not logged.
int statusOf(const GError* error, const Request& request)
{
    const int code = error && error->domain == G_IO_ERROR ? error->code : -1;
    const std::string_view message = error && error->message ? error->message : "";
    const int status = mountStatusForGioError(code, request.signInRefused, message);
    if (status != ECANCELED) {
        // The server's address and GVfs's words; never a password, which GIO keeps to itself.
        base::Logger(std::string(base::kLogSubsystem), "remote")
            .error("mount failed \u2014 url=%{public}s domain=%{public}s code=%{public}d status=%{public}d "
                   "message=%{public}s",
                   request.serverURL, std::string(error ? g_quark_to_string(error->domain) : "none"),
                   error ? error->code : 0, status, std::string(message));
    }
    return status;
}

// Runs on the GIO thread each time GVfs asks for credentials. With kSignInTries 3, asks 1 to 3
// reach the prompts, and ask 4 aborts with signInRefused set, so the mount fails as EACCES.
void onAskPassword(GMountOperation* operation, const char* message, const char* defaultUser,
                   const char* defaultDomain, GAskPasswordFlags, gpointer data)
{
    auto& request = *static_cast<Request*>(data);
    // After the last allowed try GVfs asks again; that ends the sign-in as declined.
    if (++request.signInTries > GioMountDriver::kSignInTries) {
        request.signInRefused = true;
        g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    SignInRequest asked{std::string(), text(message), text(defaultUser), text(defaultDomain)};
    // The host is shown in the prompt; if the URL does not parse, the server stays empty.
    if (GUri* uri = g_uri_parse(request.serverURL.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        asked.server = text(g_uri_get_host(uri));
        g_uri_unref(uri);
    }
    // Blocks this thread until the prompt answers. Without prompts, or once cancelled, the ask is
    // declined without showing anything.
    std::optional<SignInAnswer> answer =
        request.prompts && !g_cancellable_is_cancelled(request.cancellable) ? request.prompts->askPassword(asked)
                                                                            : std::nullopt;
    if (!answer) {
        g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    g_mount_operation_set_username(operation, answer->user.c_str());
    g_mount_operation_set_domain(operation, answer->domain.c_str());
    g_mount_operation_set_password(operation, answer->password.c_str());
    g_mount_operation_set_password_save(operation,
                                        answer->remember ? G_PASSWORD_SAVE_PERMANENTLY : G_PASSWORD_SAVE_NEVER);
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
}

void onAskQuestion(GMountOperation* operation, const char*, const char**, gpointer)
{
    // No question but the sign-in is expected; anything else is declined.
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

// False, with the request completed as failed, unless the mount succeeded or was already there.
bool finishMount(GObject* source, GAsyncResult* result, Request& request)
{
    GError* error = nullptr;
    if (!g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error)
        && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
        const int status = statusOf(error, request);
        g_error_free(error);
        complete(request, status, std::nullopt);
        return false;
    }
    if (error)
        g_error_free(error);
    return true;
}

// A mount that succeeds but has no local path still completes with status 0 and no path.
void onShareMounted(GObject* source, GAsyncResult* result, gpointer data)
{
    auto& request = *static_cast<Request*>(data);
    if (!finishMount(source, result, request))
        return;
    char* path = g_file_get_path(request.share);
    std::optional<std::string> local = path ? std::optional<std::string>(path) : std::nullopt;
    g_free(path);
    complete(request, 0, std::move(local));
}

// The server's shares by name, read through the mounted server.
[[nodiscard]] std::expected<std::vector<std::string>, int> listShares(Request& request, GFile* server)
{
    GError* error = nullptr;
    GFileEnumerator* entries = g_file_enumerate_children(server, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                                         G_FILE_QUERY_INFO_NONE, request.cancellable, &error);
    if (!entries) {
        const int status = statusOf(error, request);
        g_error_free(error);
        return std::unexpected(status);
    }
    std::vector<std::string> names;
    while (GFileInfo* info = g_file_enumerator_next_file(entries, request.cancellable, &error)) {
        names.push_back(text(g_file_info_get_name(info)));
        g_object_unref(info);
    }
    g_object_unref(entries);
    if (error) {
        const int status = statusOf(error, request);
        g_error_free(error);
        return std::unexpected(status);
    }
    return names;
}

// Second stage: the server is mounted, and its shares decide the next step.
void onServerMounted(GObject* source, GAsyncResult* result, gpointer data)
{
    auto& request = *static_cast<Request*>(data);
    if (!finishMount(source, result, request))
        return;

    auto shares = listShares(request, G_FILE(source));
    if (!shares) {
        complete(request, shares.error(), std::nullopt);
        return;
    }
    std::vector<std::string> listed = listedShareNames(*shares);
    // A server with no share left after listedShareNames is reported as EIO.
    if (listed.empty()) {
        complete(request, EIO, std::nullopt);
        return;
    }
    std::optional<std::string> chosen;
    // A single share is taken without asking. Several shares go to the prompts, and no prompts, a
    // cancel, a declined choice or a URL that cannot be built all end as ECANCELED.
    if (listed.size() == 1)
        chosen = listed.front();
    else if (request.prompts && !g_cancellable_is_cancelled(request.cancellable))
        chosen = request.prompts->chooseShare(listed);
    std::optional<std::string> url = chosen ? shareMountURL(request.serverURL, *chosen) : std::nullopt;
    if (!url) {
        complete(request, ECANCELED, std::nullopt);
        return;
    }
    // Kept in the request so that onShareMounted can read its path and the destructor can release
    // it.
    request.share = g_file_new_for_uri(url->c_str());
    g_file_mount_enclosing_volume(request.share, G_MOUNT_MOUNT_NONE, request.operation, request.cancellable,
                                  onShareMounted, &request);
}

// Runs once on the GIO thread (G_SOURCE_REMOVE). The signal handlers and the mount callback get
// the raw request address, which `self` keeps valid.
gboolean beginMount(gpointer data)
{
    auto& request = *static_cast<Request*>(data);
    request.operation = g_mount_operation_new();
    g_signal_connect(request.operation, "ask-password", G_CALLBACK(onAskPassword), &request);
    g_signal_connect(request.operation, "ask-question", G_CALLBACK(onAskQuestion), &request);
    GFile* server = g_file_new_for_uri(request.serverURL.c_str());
    g_file_mount_enclosing_volume(server, G_MOUNT_MOUNT_NONE, request.operation, request.cancellable,
                                  onServerMounted, &request);
    g_object_unref(server);
    return G_SOURCE_REMOVE;
}

gboolean quitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Always on the context's own thread: g_main_context_invoke would run it here and now when
// the loop has not taken the context yet.
void schedule(GMainContext* context, GSourceFunc function, gpointer data)
{
    // An idle source always runs from the context's loop, unlike g_main_context_invoke. The
    // context holds its own reference, so this one is dropped.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, function, data, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace

namespace {

// Moves the completion and `self` out first, so that a second call finds nothing to run. `keep`
// holds the request until the completion returns, even after forget has erased the map's copy.
// forget takes the mutex, so complete runs without it.
void complete(Request& request, int status, std::optional<std::string> path)
{
    if (request.done)
        return;
    request.done = true;
    MountDriver::Completion completion = std::move(request.completion);
    std::shared_ptr<Request> keep = std::move(request.self); // alive until this returns
    if (keep && keep->forget)
        keep->forget();
    if (completion)
        completion(status, std::move(path));
}

} // namespace

// The thread starts last, once the context and loop it runs exist.
GioMountDriver::GioMountDriver(std::shared_ptr<MountPrompts> prompts) : m_prompts(std::move(prompts))
{
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::jthread([this] { run(); });
}

GioMountDriver::~GioMountDriver()
{
    // Copied under the lock and cancelled outside it, because cancelling can lead to complete,
    // whose forget takes the same mutex.
    std::vector<std::shared_ptr<Request>> pending;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, request] : m_requests)
            pending.push_back(request);
    }
    for (auto& request : pending)
        g_cancellable_cancel(request->cancellable);
    // Wakes a GIO thread that is blocked in a prompt; otherwise the join below could wait on the
    // user.
    if (m_prompts)
        m_prompts->cancelAll();
    // Queued after the cancellations, so their callbacks are ahead of the quit.
    schedule(m_context, quitLoop, m_loop);
    m_thread.join();
    // Callbacks still owed by GIO are dropped with the context: the requests go with them.
    {
        std::lock_guard lock(m_mutex);
        // Breaks each request's self-reference; clearing the map then frees the requests and their
        // GIO objects.
        for (auto& [id, request] : m_requests)
            request->self.reset();
        m_requests.clear();
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void GioMountDriver::run()
{
    // Making m_context the thread default sends GIO's async callbacks for operations started here
    // to this loop.
    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
}

// Never returns an error; numbering starts at 1 and grows under the mutex.
std::expected<std::uint64_t, int> GioMountDriver::startMount(const std::string& serverURL, Completion completion)
{
    auto request = std::make_shared<Request>();
    request->serverURL = serverURL;
    request->completion = std::move(completion);
    request->prompts = m_prompts;
    request->cancellable = g_cancellable_new();
    // Set before the request is scheduled, so it cannot be freed while GIO holds its address.
    request->self = request;
    {
        std::lock_guard lock(m_mutex);
        request->id = m_nextRequest++;
        m_requests[request->id] = request;
    }
    const std::uint64_t id = request->id;
    // Set before scheduling, so complete always finds it. Capturing `this` holds because the
    // destructor joins the thread before the driver goes away.
    request->forget = [this, id] {
        std::lock_guard lock(m_mutex);
        m_requests.erase(id);
    };
    schedule(m_context, beginMount, request.get());
    return id;
}

// An unknown or finished id is ignored. The copied shared_ptr keeps the request alive while
// cancelling, even if it completes at the same moment.
void GioMountDriver::cancelMount(std::uint64_t id)
{
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_requests.find(id); found != m_requests.end())
            request = found->second;
    }
    if (request)
        g_cancellable_cancel(request->cancellable);
}

} // namespace kestrova::app
