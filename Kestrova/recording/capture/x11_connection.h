// One connection to the X server for the capture, with the extensions it needs checked once.
// Used from one thread at a time.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::app {

class X11Connection {
public:
    // `displayName` empty: $DISPLAY. Fails with a sentence when the server cannot be reached.
    [[nodiscard]] static std::expected<std::unique_ptr<X11Connection>, std::string> open(const std::string& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_screen->root; }
    xcb_screen_t* screen() const { return m_screen; }
    // True once the server has closed the connection; nothing more can be asked.
    bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }

    bool hasRandrMonitors() const { return m_randrMonitors; }
    bool hasResource() const { return m_resource; }
    bool hasShm() const { return m_shm; }
    bool hasComposite() const { return m_composite; }

    xcb_atom_t atom(std::string_view name);

private:
    X11Connection(xcb_connection_t* connection, xcb_screen_t* screen);
    void probeExtensions();

    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    bool m_randrMonitors = false;
    bool m_resource = false;
    bool m_shm = false;
    bool m_composite = false;
};

// Frees an xcb reply.
struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

} // namespace kestrova::app
