// Watches the X server's display configuration: RandR's screen, CRTC and output changes and
// the root's ConfigureNotify (which the server sends when a monitor is set or deleted), read
// on a connection of the watch's own.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/monitors/system_event_watch.h"
#include "kestrova_base/log/logger.h"

#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::app {

// GUI thread only.
class DisplayChangeWatch final : public SystemEventWatch, public std::enable_shared_from_this<DisplayChangeWatch> {
public:
    using Changed = std::function<void(const std::vector<std::uint32_t>& displayIDs)>;

    // `displayName` empty: $DISPLAY. Without an X server the watch stays silent and the log
    // says so; a lost connection ends it the same way.
    static std::shared_ptr<DisplayChangeWatch> start(const std::string& displayName, Changed changed, QObject* context,
                                                     base::Logger logger);
    DisplayChangeWatch(Changed changed, QObject* context, base::Logger logger);
    ~DisplayChangeWatch() override;

    void stop() override;
    bool isStopped() const { return m_stopped; }

private:
    void begin(const std::string& displayName);
    void readEvents();
    // Takes every event xcb holds; true when one of them changed the displays.
    bool takeEvents(bool fromSocket);
    bool isDisplayEvent(const xcb_generic_event_t* event) const;
    void reportDisplays();
    void end();

    Changed m_changed;
    QObject* m_context;
    base::Logger m_logger;
    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_randrEventBase = -1;
    bool m_stopped = false;
};

} // namespace kestrova::app
