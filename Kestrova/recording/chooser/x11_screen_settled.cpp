#include "Kestrova/recording/chooser/x11_screen_settled.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace kestrova::app {

namespace {

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// A message the application sends itself through the X server on Qt's own connection. The
// server answers requests in order and queues events in order, so when the message comes back
// every event caused by what was asked before it (the unmap, the exposures of what it
// uncovered) has come back ahead of it.
class SettleWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    SettleWatch(xcb_connection_t* connection, QObject* context, std::function<void()> then)
        : QObject(context), m_connection(connection), m_then(std::move(then))
    {
        constexpr std::string_view kName = "_KESTROVA_SCREEN_SETTLED";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_connection,
                                  xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(kName.size()), kName.data()),
                                  nullptr),
            &std::free);
        m_type = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        // An input-only window of our own that Qt does not know, so the message reaches only us.
        m_window = xcb_generate_id(m_connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const std::uint32_t overrideRedirect = 1;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        QCoreApplication::instance()->installNativeEventFilter(this);
        sendMarker();
    }

    ~SettleWatch() override
    {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (client->window != m_window || client->type != m_type)
            return false;
        // Qt hands the exposures on to the windows after its own pass over the X events; the
        // next step runs once that pass is over.
        QTimer::singleShot(0, this, [this] { step(); });
        return true;
    }

private:
    void sendMarker()
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = m_type;
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

    // The first return says the server has unmapped the hidden windows and told us what needs
    // painting; the second comes after our windows have been handed their exposures and have
    // drawn, and a picture asked for later on this connection is taken after that drawing.
    void step()
    {
        if (++m_returns < 2) {
            sendMarker();
            return;
        }
        std::function<void()> then = std::move(m_then);
        deleteLater();
        if (then)
            then();
    }

    xcb_connection_t* m_connection;
    std::function<void()> m_then;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_type = XCB_ATOM_NONE;
    int m_returns = 0;
};

} // namespace

void afterScreenSettles(QObject* context, std::function<void()> then)
{
    if (!context)
        return;
    xcb_connection_t* connection = qtConnection();
    if (!connection) {
        QTimer::singleShot(0, context, std::move(then));
        return;
    }
    new SettleWatch(connection, context, std::move(then));
}

} // namespace kestrova::app
