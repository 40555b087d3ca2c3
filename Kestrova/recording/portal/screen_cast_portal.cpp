/*
 * Drives the desktop's ScreenCast portal over sd-bus. connect opens the bus, works out how the
 * portal spells this connection in request paths, and reads the version and the available source
 * types and cursor modes. start then issues CreateSession, SelectSources and Start, in that order,
 * each through request. request subscribes to the Response signal on the request path it predicts,
 * sends the call, and pumps the bus until onResponse has filled the shared Response or a deadline
 * passes. openPipeWireRemote needs the session path that start stored, and the destructor closes
 * that session before closing the bus.
 */
#include "Kestrova/recording/portal/screen_cast_portal.h"

#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/recording_texts.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kestrova::app {

namespace {

constexpr const char* kDestination = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.ScreenCast";
// The portal answers a method call at once; only the Response waits for the user.
constexpr std::uint64_t kCallMicroseconds = 25'000'000;

RecordingFailure serviceFailure(std::string_view text, RecordingServiceError::Kind kind = RecordingServiceError::Kind::other)
{
    return RecordingServiceError{kind, std::string(text)};
}

RecordingFailure unsupported()
{
    return serviceFailure(kScreenSharingUnsupportedMessage);
}

// The monotonic clock keeps deadlines steady when the wall clock is changed. Example: tv_sec=10
// and tv_nsec=500000000 give 10500000 µs.
std::uint64_t monotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

// Owns one sd-bus message reference.
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

// The error is only freed here. Callers check return codes and never read the error's name or
// text.
struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
};

// One stream's a{sv}: position, size and source_type; other keys are skipped.
int readStreamProperties(sd_bus_message* m, ScreenCastStream& stream)
{
    // The first failure returns its negative sd-bus code with the message left mid-container, and
    // the caller abandons the whole parse. The loop ends when entering the next entry returns 0 at
    // the array's end.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const char* contents = nullptr;
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
        // The variant's signature is peeked before reading, so a known key sent with an unexpected
        // type is skipped rather than failing the parse.
        const std::string_view name(key), type(contents ? contents : "");
        if (name == "position" && type == "(ii)") {
            r = sd_bus_message_read(m, "v", "(ii)", &stream.x, &stream.y);
        } else if (name == "size" && type == "(ii)") {
            r = sd_bus_message_read(m, "v", "(ii)", &stream.width, &stream.height);
        } else if (name == "source_type" && type == "u") {
            std::uint32_t value = 0;
            r = sd_bus_message_read(m, "v", "u", &value);
            // Any u value is stored, including bit combinations that are not one of the three
            // enumerators.
            stream.sourceType = static_cast<PortalSourceType>(value);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int readStreams(sd_bus_message* m, std::vector<ScreenCastStream>& streams)
{
    // Expects the message to be positioned at the variant value of the "streams" entry. It enters
    // variant, array and struct, reads the node ID and then the properties, and exits the array
    // and then the variant.
    int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
    if (r < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        ScreenCastStream stream;
        if ((r = sd_bus_message_read(m, "u", &stream.nodeID)) < 0) return r;
        if ((r = readStreamProperties(m, stream)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        streams.push_back(stream);
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Builds one a{sv} with every number as a u variant followed by every text as an s variant.
int appendOptions(sd_bus_message* m, const std::vector<std::pair<std::string, std::uint32_t>>& numbers,
                  const std::vector<std::pair<std::string, std::string>>& texts)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    for (const auto& [key, value] : numbers)
        if ((r = sd_bus_message_append(m, "{sv}", key.c_str(), "u", value)) < 0) return r;
    for (const auto& [key, value] : texts)
        if ((r = sd_bus_message_append(m, "{sv}", key.c_str(), "s", value.c_str())) < 0) return r;
    return sd_bus_message_close_container(m);
}

} // namespace

struct ScreenCastPortal::Response {
    bool arrived = false;
    bool malformed = false;
    // Defaults to 2, so if the code cannot be read, responseFailure would see a desktop failure
    // rather than success.
    std::uint32_t code = 2;
    std::string sessionHandle;
    std::string restoreToken;
    std::vector<ScreenCastStream> streams;
};

namespace {

// Runs inside sd_bus_process with userdata pointing at request's local Response. It always returns
// 0, and parse errors are reported only through malformed, which request turns into the
// unreachable failure.
int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& response = *static_cast<ScreenCastPortal::Response*>(userdata);
    response.arrived = true;
    int r = sd_bus_message_read(m, "u", &response.code);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) break;
        const char* contents = nullptr;
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) break;
        const std::string_view name(key), type(contents ? contents : "");
        const char* text = nullptr;
        // The session handle is accepted either as a string or as an object path, and both are
        // read into the same char pointer.
        if (name == "session_handle" && (type == "s" || type == "o")) {
            r = sd_bus_message_read(m, "v", type == "s" ? "s" : "o", &text);
            if (r >= 0) response.sessionHandle = text;
        } else if (name == "restore_token" && type == "s") {
            r = sd_bus_message_read(m, "v", "s", &text);
            if (r >= 0) response.restoreToken = text;
        } else if (name == "streams" && type == "a(ua{sv})") {
            r = readStreams(m, response.streams);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
    }
    // r ends at 0 after the last dictionary entry, so only a failed read or enter marks the
    // response malformed.
    response.malformed = r < 0;
    return 0;
}

} // namespace

// Example: available=3 (hidden|embedded) with showsCursor true skips metadata and returns
// embedded. available=0 returns embedded without a cursor and hidden with one.
PortalCursorMode ScreenCastPortal::cursorModeFor(std::uint32_t available, bool showsCursor)
{
    const auto offered = [&](PortalCursorMode mode) { return (available & static_cast<std::uint32_t>(mode)) != 0; };
    if (!showsCursor) return offered(PortalCursorMode::hidden) ? PortalCursorMode::hidden : PortalCursorMode::embedded;
    if (offered(PortalCursorMode::metadata)) return PortalCursorMode::metadata;
    if (offered(PortalCursorMode::embedded)) return PortalCursorMode::embedded;
    return PortalCursorMode::hidden;
}

std::expected<std::unique_ptr<ScreenCastPortal>, RecordingFailure> ScreenCastPortal::connect(const std::string& busAddress)
{
    // The constructor is private, so std::make_unique cannot reach it from here.
    std::unique_ptr<ScreenCastPortal> portal(new ScreenCastPortal());
    int r = 0;
    if (busAddress.empty()) {
        // An empty address uses the user's session bus. Otherwise the connection is a bus client
        // on the given address.
        r = sd_bus_open_user(&portal->m_bus);
    } else {
        r = sd_bus_new(&portal->m_bus);
        if (r >= 0) r = sd_bus_set_address(portal->m_bus, busAddress.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(portal->m_bus, 1);
        if (r >= 0) r = sd_bus_start(portal->m_bus);
    }
    if (r < 0) return std::unexpected(unsupported());
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(portal->m_bus, &unique) < 0 || !unique) return std::unexpected(unsupported());
    // ":1.42" is spelled "1_42" in request paths.
    portal->m_sender = unique + (unique[0] == ':' ? 1 : 0);
    std::replace(portal->m_sender.begin(), portal->m_sender.end(), '.', '_');

    const auto property = [&](const char* name, std::uint32_t& value) {
        BusError error;
        return sd_bus_get_property_trivial(portal->m_bus, kDestination, kObject, kInterface, name, &error.e, 'u', &value) >= 0;
    };
    Capabilities& c = portal->m_capabilities;
    // version is the only property that must answer, because without it there is no ScreenCast
    // portal. Missing source types fall back to monitor. Missing cursor modes become 0, and start
    // then omits cursor_mode.
    if (!property("version", c.version)) return std::unexpected(unsupported());
    if (!property("AvailableSourceTypes", c.sourceTypes)) c.sourceTypes = static_cast<std::uint32_t>(PortalSourceType::monitor);
    if (!property("AvailableCursorModes", c.cursorModes)) c.cursorModes = 0;
    return portal;
}

ScreenCastPortal::~ScreenCastPortal()
{
    // The session is closed only if start got as far as CreateSession. The Close result is
    // ignored, and the bus is then flushed and released.
    if (!m_bus) return;
    if (!m_sessionPath.empty()) {
        BusError error;
        sd_bus_call_method(m_bus, kDestination, m_sessionPath.c_str(), "org.freedesktop.portal.Session", "Close",
                           &error.e, nullptr, "");
    }
    sd_bus_flush_close_unref(m_bus);
}

std::string ScreenCastPortal::nextToken()
{
    // Example: pid 4711 gives kestrova_4711_1, then kestrova_4711_2. The counter is per object,
    // but two objects use different bus connections, so their request paths still differ by
    // m_sender.
    return "kestrova_" + std::to_string(getpid()) + "_" + std::to_string(++m_tokens);
}

std::expected<ScreenCastPortal::Response, RecordingFailure>
ScreenCastPortal::request(const char* method, const std::string& sessionPath, bool withParentWindow,
                          double timeoutSeconds, const std::vector<std::pair<std::string, std::uint32_t>>& numbers,
                          const std::vector<std::pair<std::string, std::string>>& texts)
{
    const std::string token = nextToken();
    // The portal creates the request object at this path from the sender and handle_token.
    // Predicting it lets the match be placed before the call exists.
    const std::string handle = std::string(kObject) + "/request/" + m_sender + "/" + token;
    Response response;
    // Subscribed before the call, so an answer that comes at once is not missed.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(m_bus, &slot, nullptr, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                            onResponse, &response) < 0)
        return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
    // The match is removed on every return path. It must not outlive the local response that its
    // callback writes into.
    struct SlotOwner {
        sd_bus_slot* s;
        ~SlotOwner() { sd_bus_slot_unref(s); }
    } owner{slot};

    Message call;
    int r = sd_bus_message_new_method_call(m_bus, &call.m, kDestination, kObject, kInterface, method);
    // Argument order is the session path (omitted for CreateSession), then an empty parent window
    // for Start, then the options dictionary.
    if (r >= 0 && !sessionPath.empty()) r = sd_bus_message_append(call.m, "o", sessionPath.c_str());
    if (r >= 0 && withParentWindow) r = sd_bus_message_append(call.m, "s", "");
    // A copy, so the caller's texts stay unchanged. handle_token is added last and makes the
    // portal use the predicted path.
    auto allTexts = texts;
    allTexts.emplace_back("handle_token", token);
    if (r >= 0) r = appendOptions(call.m, numbers, allTexts);
    if (r < 0) return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
    BusError error;
    Message reply;
    // The reply carries only the request path, which was already predicted, so only the call's
    // success is checked.
    if (sd_bus_call(m_bus, call.m, kCallMicroseconds, &error.e, &reply.m) < 0)
        return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));

    // The clock starts after the method call returns. Example: 300 s gives a deadline 300000000 µs
    // later.
    const std::uint64_t deadline = monotonicMicroseconds() + static_cast<std::uint64_t>(timeoutSeconds * 1e6);
    while (!response.arrived) {
        // A positive result means a message was handled, possibly the Response, so the loop checks
        // again without waiting. Zero means the queue is empty, and the loop waits at most until
        // the deadline.
        r = sd_bus_process(m_bus, nullptr);
        if (r < 0) return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
        if (r > 0) continue;
        const std::uint64_t now = monotonicMicroseconds();
        if (now >= deadline) {
            // The dialog goes away with the request.
            BusError closeError;
            sd_bus_call_method(m_bus, kDestination, handle.c_str(), "org.freedesktop.portal.Request", "Close",
                               &closeError.e, nullptr, "");
            return std::unexpected(serviceFailure(portal_texts::kPortalNoAnswer));
        }
        if (sd_bus_wait(m_bus, deadline - now) < 0) return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
    }
    if (response.malformed) return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
    return response;
}

std::optional<RecordingFailure> ScreenCastPortal::responseFailure(std::uint32_t code)
{
    if (code == 0) return std::nullopt;
    // 1: the user refused or dismissed the dialog; 2 (or anything else): the request ended
    // some other way, which is the desktop's failure, not the user's choice.
    if (code == 1) return serviceFailure(kScreenSharingDeclinedMessage, RecordingServiceError::Kind::userDeclined);
    return serviceFailure(kScreenSharingFailedMessage);
}

std::expected<ScreenCastPortal::Started, RecordingFailure> ScreenCastPortal::start(const Selection& selection)
{
    // A second start on the same object is refused. m_sessionPath is set as soon as CreateSession
    // succeeds, so an object that failed later is also spent, and its destructor still closes that
    // session.
    if (!m_sessionPath.empty()) return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
    const auto declined = [](const Response& response) { return responseFailure(response.code); };

    // Only Start may wait for the user, so CreateSession and SelectSources get the 25 s bound. The
    // session token carries the pid, because the session handle is built from it.
    auto created = request("CreateSession", {}, false, kCallMicroseconds / 1e6, {},
                           {{"session_handle_token", "kestrova_session_" + std::to_string(getpid())}});
    if (!created) return std::unexpected(created.error());
    if (auto refused = declined(*created)) return std::unexpected(*refused);
    if (created->sessionHandle.empty()) return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
    m_sessionPath = created->sessionHandle;

    std::vector<std::pair<std::string, std::uint32_t>> numbers{
        {"types", selection.sourceTypes & (m_capabilities.sourceTypes ? m_capabilities.sourceTypes : 1u)}};
    std::vector<std::pair<std::string, std::string>> texts;
    // cursor_mode goes only to version 2 or later with reported modes.
    if (m_capabilities.version >= 2 && m_capabilities.cursorModes)
        numbers.emplace_back("cursor_mode", static_cast<std::uint32_t>(selection.cursorMode));
    if (keepsPermission()) {
        // Kept until the user revokes it, so the next session need not ask.
        numbers.emplace_back("persist_mode", 2u);
        if (!selection.restoreToken.empty()) texts.emplace_back("restore_token", selection.restoreToken);
    }
    auto selected = request("SelectSources", m_sessionPath, false, kCallMicroseconds / 1e6, numbers, texts);
    if (!selected) return std::unexpected(selected.error());
    if (auto refused = declined(*selected)) return std::unexpected(*refused);

    auto started = request("Start", m_sessionPath, true, selection.answerTimeoutSeconds, {}, {});
    if (!started) return std::unexpected(started.error());
    if (auto refused = declined(*started)) return std::unexpected(*refused);
    // A successful Start that shares no stream is reported the same way as a refused dialog.
    if (started->streams.empty())
        return std::unexpected(serviceFailure(kScreenSharingDeclinedMessage, RecordingServiceError::Kind::userDeclined));
    return Started{std::move(started->streams), std::move(started->restoreToken)};
}

// Valid only after start. Every failure is marked screenUnreachable, the kind that
// RecordingCaptureBackend::makeCapture treats as a lost grant when a kept grant is retried.
std::expected<base::UniqueFd, RecordingFailure> ScreenCastPortal::openPipeWireRemote()
{
    if (m_sessionPath.empty()) return std::unexpected(serviceFailure(portal_texts::kPortalUnreachable));
    BusError error;
    Message reply;
    // The final 0 is the element count of the empty options array.
    if (sd_bus_call_method(m_bus, kDestination, kObject, kInterface, "OpenPipeWireRemote", &error.e, &reply.m, "oa{sv}",
                           m_sessionPath.c_str(), 0) < 0)
        return std::unexpected(serviceFailure(portal_texts::kPipeWireUnreachable, RecordingServiceError::Kind::screenUnreachable));
    int fd = -1;
    if (sd_bus_message_read(reply.m, "h", &fd) < 0 || fd < 0)
        return std::unexpected(serviceFailure(portal_texts::kPipeWireUnreachable, RecordingServiceError::Kind::screenUnreachable));
    // The message owns its descriptor: keep a copy of our own.
    base::UniqueFd owned(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!owned) return std::unexpected(serviceFailure(portal_texts::kPipeWireUnreachable, RecordingServiceError::Kind::screenUnreachable));
    return owned;
}

} // namespace kestrova::app
