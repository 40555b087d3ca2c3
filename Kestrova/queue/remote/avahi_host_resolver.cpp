/*
 * Asks the Avahi daemon over D-Bus for the host name behind a discovered SMB service, using one
 * blocking ResolveService call on the server object. An error reply, a reply with fewer than six
 * arguments, or an empty host yields no result.
 */
#include "Kestrova/queue/remote/avahi_host_resolver.h"

#include "Kestrova/queue/remote/avahi_smb_browser.h"

#include <QDBusMessage>

namespace kestrova::app {

namespace {
constexpr quint32 kNoAddressLookup = 8; // AVAHI_LOOKUP_NO_ADDRESS
}

AvahiHostResolver::AvahiHostResolver(QDBusConnection bus) : m_bus(std::move(bus)) {}

std::optional<std::string> AvahiHostResolver::resolveHost(const DiscoveredComputer& computer)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kAvahiService), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.Avahi.Server"),
                                                       QStringLiteral("ResolveService"));
    // DiscoveredComputer uses 0 for any interface, while Avahi expects -1 for unspecified. Any
    // other index is passed through.
    const int interfaceIndex = computer.interfaceIndex == 0 ? -1 : static_cast<int>(computer.interfaceIndex);
    // The arguments follow ResolveService's order: interface, protocol, name, type, domain,
    // address protocol, flags.
    call << interfaceIndex << -1 << QString::fromStdString(computer.name) << QString::fromLatin1(kSMBServiceType)
         << QString::fromStdString(computer.domain) << -1 << kNoAddressLookup;
    QDBusMessage reply = m_bus.call(call, QDBus::Block, kTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 6)
        return std::nullopt;
    // The host name is the sixth reply argument, after interface, protocol, name, type and domain.
    const QString host = reply.arguments().at(5).toString();
    if (host.isEmpty())
        return std::nullopt;
    return host.toStdString();
}

} // namespace kestrova::app
