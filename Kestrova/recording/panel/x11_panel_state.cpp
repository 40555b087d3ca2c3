/*
 * Sets and reads EWMH window-manager hints on a Qt widget's X11 window, over the xcb connection Qt
 * already holds. Without an X11 native interface, each entry point returns early, empty or none.
 * Writes pick their route by visibility. A shown window sends a client message to the root window.
 * A hidden one has the property rewritten directly, so the window manager finds it when the window
 * is mapped. Every write ends with a flush, so the request leaves at once. Reads block on their
 * replies.
 */
#include "Kestrova/recording/panel/x11_panel_state.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kestrova::app {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// These are the EWMH _NET_WM_STATE actions: 0 removes and 1 adds. A source indication of 1 marks a
// normal application request.
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

xcb_connection_t* connection()
{
    // This is null when no QGuiApplication exists or it does not run on X11, which turns every
    // caller into a no-op.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb replies are malloc'd and must be freed by the caller, so std::free is the deleter.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, std::string_view name)
{
    // only_if_exists is 0, so an unknown atom is created. A failed round trip yields
    // XCB_ATOM_NONE.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    // Uses the first screen's root window, where EWMH client messages are sent.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    // Reads at most 1024 32-bit units. The result is empty when the property is absent or is not
    // an ATOM list.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return {};
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by 4 counts the atoms.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// EWMH: a mapped window asks the window manager; a withdrawn one carries the hint itself.
void sendToWindowManager(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                         std::array<std::uint32_t, 5> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

void setState(QWidget* window, std::string_view stateName, bool on)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t property = atom(c, "_NET_WM_STATE");
    const xcb_atom_t state = atom(c, stateName);
    if (window->isVisible()) {
        // The data32 fields are: action, the state atom, no second state, the source indication,
        // and one unused field.
        sendToWindowManager(c, id, property, {on ? kStateAdd : kStateRemove, state, 0, kSourceApplication, 0});
    } else {
        // Removing and then re-adding keeps the state in the list at most once, whichever way it
        // is switched.
        std::vector<xcb_atom_t> states = atomList(c, id, property);
        std::erase(states, state);
        if (on)
            states.push_back(state);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(states.size()), states.data());
    }
    xcb_flush(c);
}

} // namespace

void setKeptAbove(QWidget* window, bool above)
{
    setState(window, "_NET_WM_STATE_ABOVE", above);
}

void setOnAllDesktops(QWidget* window)
{
    setState(window, "_NET_WM_STATE_STICKY", true);
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The sticky state is set first, then the desktop index. A shown window asks the window
    // manager with a client message, while a hidden one gets the CARDINAL written directly.
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    if (window->isVisible())
        sendToWindowManager(c, id, desktop, {kAllDesktops, kSourceApplication, 0, 0, 0});
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    xcb_flush(c);
}

std::vector<std::string> x11WindowStates(WId window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    std::vector<std::string> names;
    // Sends one blocking name request per atom. Atoms whose name reply fails are left out.
    for (xcb_atom_t state : atomList(c, static_cast<xcb_window_t>(window), atom(c, "_NET_WM_STATE"))) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, state), nullptr),
                                              &std::free);
        if (name)
            names.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return names;
}

std::optional<std::uint32_t> x11WindowDesktop(WId window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(window), atom(c, "_NET_WM_DESKTOP"),
                                                XCB_ATOM_CARDINAL, 0, 1),
                               nullptr),
        &std::free);
    // Fewer than 4 value bytes means no desktop number is stored.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

} // namespace kestrova::app
