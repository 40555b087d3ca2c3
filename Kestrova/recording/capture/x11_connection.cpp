/*
 * Opens the xcb connection, selects the screen named by the display string, and records once which
 * optional extensions the server offers in a version new enough to use. open() is the only way to
 * build an X11Connection. It probes the extensions right after construction, so the has*() flags
 * stay fixed for the object's life. The object owns the connection and disconnects it when
 * destroyed; atom() interns names on demand with a blocking round trip.
 */
#include "Kestrova/recording/capture/x11_connection.h"

#include "Kestrova/recording/capture/capture_texts.h"
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <cstdlib>

namespace kestrova::app {

std::expected<std::unique_ptr<X11Connection>, std::string> X11Connection::open(const std::string& displayName)
{
    int screenNumber = 0;
    // xcb_connect writes the screen number taken from the display name, or 0 when the name gives
    // none.
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // xcb_connect can hand back a connection that is already in an error state; it still has to be
    // disconnected, which is why a non-null one is freed here.
    if (connection == nullptr || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return std::unexpected(std::string(capture_texts::kDisplayUnreachable));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks the list of root screens up to that number; if the server has fewer screens, rem
    // reaches 0 and the check below fails.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return std::unexpected(std::string(capture_texts::kNoSuchScreen));
    }
    // The constructor is private, so make_unique cannot reach it; it.data points into the setup
    // data that the connection keeps for as long as it lives.
    std::unique_ptr<X11Connection> result(new X11Connection(connection, it.data));
    result->probeExtensions();
    return result;
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_screen_t* screen)
    : m_connection(connection), m_screen(screen)
{
}

X11Connection::~X11Connection()
{
    xcb_disconnect(m_connection);
}

void X11Connection::probeExtensions()
{
    auto present = [this](xcb_extension_t* extension) {
        // Answers from the extension's query reply that xcb keeps per connection; null when that
        // query failed.
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(m_connection, extension);
        return data != nullptr && data->present;
    };
    if (present(&xcb_randr_id)) {
        // The reply carries the server's version; e.g. 1.4 leaves monitors off, while 1.5, 1.6 or
        // 2.0 turn them on.
        XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
            m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
        // Monitors came with 1.5.
        m_randrMonitors = version && (version->major_version > 1 || version->minor_version >= 5);
    }
    if (present(&xcb_res_id)) {
        XcbReply<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(m_connection, xcb_res_query_version(m_connection, 1, 2), nullptr));
        // Client PIDs came with 1.2.
        m_resource = version && (version->server_major > 1 || version->server_minor >= 2);
    }
    if (present(&xcb_shm_id)) {
        XcbReply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(m_connection, xcb_shm_query_version(m_connection), nullptr));
        // Any reply is enough: there is no minimum shared-memory version.
        m_shm = version != nullptr;
    }
    if (present(&xcb_composite_id)) {
        // E.g. a server answering 0.1 leaves composite off, while 0.2 or 0.4 turns it on.
        XcbReply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            m_connection, xcb_composite_query_version(m_connection, 0, 4), nullptr));
        // Naming a window's pixmap came with 0.2.
        m_composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
}

xcb_atom_t X11Connection::atom(std::string_view name)
{
    // only_if_exists is 0, so a missing atom is created on the server; the call waits for the
    // reply.
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    // A failed request yields XCB_ATOM_NONE, which callers must treat as no atom.
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace kestrova::app
