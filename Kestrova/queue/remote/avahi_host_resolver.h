// A listed computer's host name from the Avahi daemon: one blocking ResolveService call that
// skips the address lookup, bounded at 10 seconds.
#pragma once

#include "Kestrova/queue/remote/remote_services.h"

#include <QDBusConnection>

namespace kestrova::app {

// Any thread but the GUI thread: the call blocks.
class AvahiHostResolver final : public HostResolving {
public:
    static constexpr int kTimeoutMilliseconds = 10'000;

    explicit AvahiHostResolver(QDBusConnection bus);
    std::optional<std::string> resolveHost(const DiscoveredComputer& computer) override;

private:
    QDBusConnection m_bus;
};

} // namespace kestrova::app
