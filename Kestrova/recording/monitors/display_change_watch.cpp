/*
 * Watches an X server for changes to the display configuration and posts the current display IDs
 * to a callback. `begin` opens a connection of the watch's own. It asks for RandR notifications
 * when the extension is present and StructureNotify on the root, then puts the connection's socket
 * under a QSocketNotifier. Each time the socket is readable, all events are drained. If any of
 * them changed the displays, `reportDisplays` reloads the display list and posts the IDs through
 * deliverLater. A connection error or a failed load ends the watch by dropping the notifier and
 * the connection; `stop` does the same and marks the watch stopped.
 */
#include "Kestrova/recording/monitors/display_change_watch.h"

#include "Kestrova/recording/capture/x11_shareable_content.h"

#include <xcb/randr.h>

#include <cstdlib>

namespace kestrova::app {

std::shared_ptr<DisplayChangeWatch> DisplayChangeWatch::start(const std::string& displayName, Changed changed,
                                                              QObject* context, base::Logger logger)
{
    auto watch = std::make_shared<DisplayChangeWatch>(std::move(changed), context, std::move(logger));
    watch->begin(displayName);
    return watch;
}

DisplayChangeWatch::DisplayChangeWatch(Changed changed, QObject* context, base::Logger logger)
    : m_changed(std::move(changed)), m_context(context), m_logger(std::move(logger))
{
}

DisplayChangeWatch::~DisplayChangeWatch()
{
    stop();
}

void DisplayChangeWatch::begin(const std::string& displayName)
{
    // If the open fails, `m_connection` stays null, and `readEvents` and `reportDisplays` return
    // early.
    auto opened = X11Connection::open(displayName);
    if (!opened) {
        m_logger.error("display changes are not watched: %{public}s", opened.error());
        return;
    }
    m_connection = std::move(*opened);
    xcb_connection_t* c = m_connection->get();
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id); randr && randr->present) {
        // RandR event codes are offsets from this base. With a base of 89, a screen change arrives
        // as type 89 and an RRNotify as type 90.
        m_randrEventBase = randr->first_event;
        xcb_randr_select_input(c, m_connection->root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    // NOTE: the event mask is this client's own; other clients' masks on the root stay.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Waiting for the answer makes every change after the watch began reach it.
    if (xcb_generic_error_t* error =
            xcb_request_check(c, xcb_change_window_attributes_checked(c, m_connection->root(), XCB_CW_EVENT_MASK, &mask)))
        std::free(error);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    // The notifier is also the lambda's context, so deleting it in `end` disconnects the lambda.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readEvents(); });
    // A change during that wait is already in xcb's queue, out of the notifier's sight.
    if (takeEvents(false))
        postQueued(m_notifier.get(), [this] { reportDisplays(); });
}

void DisplayChangeWatch::readEvents()
{
    if (m_stopped || !m_connection)
        return;
    const bool changed = takeEvents(true);
    // xcb_poll_for_event returns null both when the queue is empty and when the connection fails.
    // The error check after draining tells these two cases apart.
    if (m_connection->hasError()) {
        m_logger.error("the X server closed the connection; display changes are no longer watched");
        end();
        return;
    }
    if (changed)
        reportDisplays();
}

// With `fromSocket` true, pending data is read from the socket. With false, only events xcb
// already holds are taken, with no read. Every event is freed. Once one matches, the `||` skips
// the check for the rest, but draining goes on so the queue ends empty.
bool DisplayChangeWatch::takeEvents(bool fromSocket)
{
    xcb_connection_t* c = m_connection->get();
    bool changed = false;
    while (xcb_generic_event_t* event = fromSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
        changed = changed || isDisplayEvent(event);
        std::free(event);
    }
    return changed;
}

bool DisplayChangeWatch::isDisplayEvent(const xcb_generic_event_t* event) const
{
    // The high bit marks an event sent with SendEvent. Masking it treats such an event like the
    // server's own.
    const int type = event->response_type & ~0x80;
    if (m_randrEventBase >= 0
        && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == m_randrEventBase + XCB_RANDR_NOTIFY))
        return true;
    // Only a ConfigureNotify for the root counts. Without RandR, this is the only display event
    // the watch sees.
    return type == XCB_CONFIGURE_NOTIFY
        && reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == m_connection->root();
}

// The list is read over the watch's own connection. Any events that arrive meanwhile are queued
// inside xcb.
void DisplayChangeWatch::reportDisplays()
{
    if (!m_connection)
        return;
    auto content = loadX11ShareableContent(*m_connection);
    if (!content) {
        m_logger.error("display changes are no longer watched: %{public}s", content.error());
        end();
        return;
    }
    std::vector<std::uint32_t> displayIDs;
    for (const X11Display& display : content->displays)
        displayIDs.push_back(display.displayID);
    // The IDs are captured by value, so the posted report keeps its own copy.
    deliverLater(m_context, weak_from_this(), [displayIDs](DisplayChangeWatch& watch) {
        if (watch.m_changed)
            watch.m_changed(displayIDs);
    });
    // Events that arrived while the list was read sit in xcb's queue, where the socket
    // notifier cannot see them: look again on the next turn of the event loop.
    if (takeEvents(false))
        postQueued(m_notifier.get(), [this] { reportDisplays(); });
}

// The notifier goes first, so it never watches the descriptor of a closed connection.
void DisplayChangeWatch::end()
{
    m_notifier.reset();
    m_connection.reset();
}

void DisplayChangeWatch::stop()
{
    m_stopped = true;
    end();
}

} // namespace kestrova::app
