/*
 * Builds a snapshot of what an X11 session can record: its monitors from RandR (or the whole
 * screen as one display when none are reported) and its top-level windows, taken from the window
 * manager's stacking list or else from the root's children. For every window, the attribute,
 * geometry, origin, title, type, state and client-ID requests are all sent before any reply is
 * read. Input-only windows are then dropped, and so are override-redirect windows when there is no
 * window manager. The connection's error state is checked before and after, so a connection lost
 * during the load fails the whole load. X11Rect, the lookups and applications work on the finished
 * snapshot.
 */
#include "Kestrova/recording/capture/x11_shareable_content.h"

#include "Kestrova/recording/capture/capture_texts.h"
#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kestrova::app {

// True only for a positive overlap, so rectangles that merely share an edge do not intersect.
bool X11Rect::intersects(const X11Rect& other) const
{
    return !intersected(other).isEmpty();
}

// Edges are half-open: {0,0,10,10} and {10,0,5,5} give left = right = 10 and so an empty result,
// while {0,0,10,10} and {5,5,10,10} give {5,5,5,5}.
X11Rect X11Rect::intersected(const X11Rect& other) const
{
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    const int right = std::min(x + width, other.x + other.width);
    const int bottom = std::min(y + height, other.y + other.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

// Linear search; the returned pointer points into displays and is only valid while that vector is
// unchanged.
const X11Display* X11ShareableContent::display(std::uint32_t displayID) const
{
    for (const X11Display& entry : displays)
        if (entry.displayID == displayID) return &entry;
    return nullptr;
}

const X11Window* X11ShareableContent::window(std::uint32_t windowID) const
{
    for (const X11Window& entry : windows)
        if (entry.windowID == windowID) return &entry;
    return nullptr;
}

// Windows without a process ID are skipped, and the linear find collapses duplicates so each
// process keeps the position of its first window in the bottom-to-top list.
std::vector<std::int32_t> X11ShareableContent::applications() const
{
    std::vector<std::int32_t> result;
    for (const X11Window& entry : windows)
        if (entry.processID && std::find(result.begin(), result.end(), *entry.processID) == result.end())
            result.push_back(*entry.processID);
    return result;
}

namespace {

// One synchronous round trip per call; an empty name when no reply arrives.
std::string atomName(xcb_connection_t* c, xcb_atom_t atom)
{
    XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// The final 1 asks RandR for active monitors only, and each monitor's name atom doubles as its
// displayID.
std::vector<X11Display> monitors(X11Connection& connection)
{
    xcb_connection_t* c = connection.get();
    std::vector<X11Display> result;
    if (connection.hasRandrMonitors()) {
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                result.push_back({info->name, atomName(c, info->name),
                                  {info->x, info->y, info->width, info->height}});
            }
        }
    }
    // A server without monitors still has its screen.
    if (result.empty()) {
        xcb_screen_t* screen = connection.screen();
        result.push_back({connection.root(), "screen", {0, 0, screen->width_in_pixels, screen->height_in_pixels}});
    }
    return result;
}

// Sets fromWindowManager to the source used; the caller filters override-redirect windows only
// when it is false. The request length is in 32-bit units, so at most 65536 IDs are read.
std::vector<xcb_window_t> windowList(X11Connection& connection, bool& fromWindowManager)
{
    xcb_connection_t* c = connection.get();
    const xcb_atom_t stacking = connection.atom("_NET_CLIENT_LIST_STACKING");
    XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, connection.root(), stacking, XCB_ATOM_WINDOW, 0, 1u << 16), nullptr));
    if (property && property->type == XCB_ATOM_WINDOW && property->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
        // The value length is in bytes, so dividing by 4 gives the number of 32-bit window IDs.
        const int count = xcb_get_property_value_length(property.get()) / 4;
        fromWindowManager = true;
        return std::vector<xcb_window_t>(ids, ids + count);
    }
    // Without a window manager the root's children are the top-level windows, bottom to top.
    fromWindowManager = false;
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    // When the tree query fails, the snapshot has displays but no windows.
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

} // namespace

std::expected<X11ShareableContent, std::string> loadX11ShareableContent(X11Connection& connection)
{
    // Checked up front so a dead connection fails before any request is sent.
    if (connection.hasError()) return std::unexpected(std::string(capture_texts::kConnectionClosed));
    xcb_connection_t* c = connection.get();
    X11ShareableContent content;
    content.displays = monitors(connection);

    const xcb_atom_t netName = connection.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = connection.atom("UTF8_STRING");
    const xcb_atom_t netState = connection.atom("_NET_WM_STATE");
    const xcb_atom_t stateAbove = connection.atom("_NET_WM_STATE_ABOVE");
    const xcb_atom_t windowType = connection.atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t typeDock = connection.atom("_NET_WM_WINDOW_TYPE_DOCK");

    bool fromWindowManager = false;
    const std::vector<xcb_window_t> ids = windowList(connection, fromWindowManager);
    // Every question for every window goes out first and the answers are collected after:
    // one round trip for the lot instead of several per window.
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t netName;
        xcb_get_property_cookie_t name;
        xcb_get_property_cookie_t types;
        xcb_get_property_cookie_t states;
        std::optional<xcb_res_query_client_ids_cookie_t> client;
    };
    std::vector<Pending> pending;
    pending.reserve(ids.size());
    for (xcb_window_t id : ids) {
        // Value-initialised, so client stays empty when the X-Resource extension is missing.
        Pending p{};
        p.attributes = xcb_get_window_attributes(c, id);
        p.geometry = xcb_get_geometry(c, id);
        p.origin = xcb_translate_coordinates(c, id, connection.root(), 0, 0);
        p.netName = xcb_get_property(c, 0, id, netName, utf8, 0, 1024);
        p.name = xcb_get_property(c, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        p.types = xcb_get_property(c, 0, id, windowType, XCB_ATOM_ATOM, 0, 64);
        p.states = xcb_get_property(c, 0, id, netState, XCB_ATOM_ATOM, 0, 64);
        if (connection.hasResource()) {
            // The server's own record of the connecting process, not the client's claim in _NET_WM_PID.
            xcb_res_client_id_spec_t spec{id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            p.client = xcb_res_query_client_ids(c, 1, &spec);
        }
        pending.push_back(p);
    }
    // Keeps only 8-bit properties; a missing reply or another format gives an empty string. The
    // 1024-unit request caps a title at 4096 bytes.
    auto text = [](XcbReply<xcb_get_property_reply_t> reply) {
        if (!reply || reply->format != 8) return std::string();
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    };
    // Keeps only 32-bit properties; otherwise an empty list, so a window without types or states
    // gets the normal layer.
    auto atoms = [](XcbReply<xcb_get_property_reply_t> reply) {
        if (!reply || reply->format != 32) return std::vector<xcb_atom_t>();
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        return std::vector<xcb_atom_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
    };
    // Replies are read in the same order the requests were sent, one Pending per ID.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Pending& p = pending[i];
        // Every reply is taken, also of a window skipped, so none is left behind.
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, p.origin, nullptr));
        std::string title = text(XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, p.netName, nullptr)));
        std::string plainTitle = text(XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, p.name, nullptr)));
        const auto types = atoms(XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, p.types, nullptr)));
        const auto states = atoms(XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, p.states, nullptr)));
        std::optional<std::int32_t> processID;
        if (p.client) {
            XcbReply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(c, *p.client, nullptr));
            if (reply) {
                // When several entries carry the PID mask, the last one read wins.
                for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it))
                    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                        && xcb_res_client_id_value_value_length(it.data) >= 1)
                        processID = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
            }
        }
        if (!attributes || !geometry) continue; // gone meanwhile
        if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
        // Unmanaged popups (menus, tooltips) are not windows a user picks.
        if (!fromWindowManager && attributes->override_redirect) continue;
        X11Window window;
        window.windowID = ids[i];
        // The translated origin is in root coordinates; geometry's x and y are relative to the
        // parent and only used when translation gave no reply.
        window.frame = {origin ? origin->dst_x : geometry->x, origin ? origin->dst_y : geometry->y,
                        geometry->width, geometry->height};
        window.isActive = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // _NET_WM_NAME first, then WM_NAME when the UTF-8 title is absent or empty.
        window.title = title.empty() ? plainTitle : title;
        window.processID = processID;
        // Dock outranks kept-above; with neither, layer keeps its default of 0.
        if (std::find(types.begin(), types.end(), typeDock) != types.end())
            window.layer = kX11LayerDock;
        else if (std::find(states.begin(), states.end(), stateAbove) != states.end())
            window.layer = kX11LayerAbove;
        content.windows.push_back(std::move(window));
    }
    // An error during the replies discards the partly built list.
    if (connection.hasError()) return std::unexpected(std::string(capture_texts::kConnectionClosed));
    return content;
}

} // namespace kestrova::app
