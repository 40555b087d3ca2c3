/*
 * Browses SMB services through Avahi's D-Bus API without blocking the GUI thread. start asks the
 * server to prepare a browser, subscribes to its ItemNew, ItemRemove and Failure signals, and only
 * then starts it, so no announcement comes before the connection. Announcements are kept as raw
 * items, and each change rebuilds the list through listedComputers and posts it via the executor.
 * The shared generation counter, raised by start and stop, lets late D-Bus answers and posted
 * tasks from an earlier browse drop themselves.
 */
#include "Kestrova/queue/remote/avahi_smb_browser.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <algorithm>

namespace kestrova::app {

namespace {

// Avahi 0.8 keeps the race-free browser, prepared before it starts, on its second interface.
constexpr char kServerInterface[] = "org.freedesktop.Avahi.Server2";
constexpr char kBrowserInterface[] = "org.freedesktop.Avahi.ServiceBrowser";
// Passed for both interface and protocol to mean any.
constexpr int kUnspecified = -1;

} // namespace

AvahiSMBBrowser::AvahiSMBBrowser(QDBusConnection bus, std::shared_ptr<MainExecutor> executor, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_executor(std::move(executor))
{
}

AvahiSMBBrowser::~AvahiSMBBrowser()
{
    stop();
}

// Connects or disconnects the same three signals for the browser at m_browserPath. Turning them
// off matches only if the path is the one they were connected with.
void AvahiSMBBrowser::subscribe(bool on)
{
    const QString service = QString::fromLatin1(kAvahiService);
    const QString interface = QString::fromLatin1(kBrowserInterface);
    struct Signal {
        const char* name;
        const char* slot;
    };
    const Signal signals_[] = {{"ItemNew", SLOT(onItemNew(QDBusMessage))},
                               {"ItemRemove", SLOT(onItemRemove(QDBusMessage))},
                               {"Failure", SLOT(onFailure(QDBusMessage))}};
    for (const Signal& signal : signals_) {
        if (on)
            m_bus.connect(service, m_browserPath, interface, QString::fromLatin1(signal.name), this, signal.slot);
        else
            m_bus.disconnect(service, m_browserPath, interface, QString::fromLatin1(signal.name), this, signal.slot);
    }
}

void AvahiSMBBrowser::start(Results results, Failure failure)
{
    // A second start leaves the first browse as it is, apart from where it reports.
    ++*m_generation;
    m_results = std::move(results);
    m_failure = std::move(failure);
    m_items.clear();

    QDBusMessage prepare = QDBusMessage::createMethodCall(QString::fromLatin1(kAvahiService), QStringLiteral("/"),
                                                          QString::fromLatin1(kServerInterface),
                                                          QStringLiteral("ServiceBrowserPrepare"));
    // Any interface, any protocol, the SMB type, the "local" domain, no flags.
    prepare << kUnspecified << kUnspecified << QString::fromLatin1(kSMBServiceType) << QStringLiteral("local")
            << 0u;
    // Asynchronous: the daemon may be slow or absent, and the GUI thread never waits on it.
    auto* prepared = new QDBusPendingCallWatcher(m_bus.asyncCall(prepare), this);
    // The lambda keeps the generation of this start. A later start or stop makes its answer stale.
    connect(prepared, &QDBusPendingCallWatcher::finished, this,
            [this, generation = *m_generation](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                QDBusPendingReply<QDBusObjectPath> path = *watcher;
                // A browser prepared for an older browse is freed at once, so it is not left
                // running on the daemon.
                if (*m_generation != generation) {
                    if (!path.isError())
                        freeBrowser(path.value().path());
                    return;
                }
                if (path.isError()) {
                    fail();
                    return;
                }
                // The path is stored first, because subscribe builds its matches from
                // m_browserPath.
                m_browserPath = path.value().path();
                subscribe(true);
                QDBusMessage startCall = QDBusMessage::createMethodCall(
                    QString::fromLatin1(kAvahiService), m_browserPath, QString::fromLatin1(kBrowserInterface),
                    QStringLiteral("Start"));
                auto* started = new QDBusPendingCallWatcher(m_bus.asyncCall(startCall), this);
                connect(started, &QDBusPendingCallWatcher::finished, this,
                        [this, generation](QDBusPendingCallWatcher* call) {
                            call->deleteLater();
                            // A Start error is reported only if this browse is still current.
                            if (*m_generation == generation && call->isError())
                                fail();
                        });
            });
}

// While a prepare is still pending, the path is empty and only the generation rises. The stale
// answer then frees its own browser.
void AvahiSMBBrowser::stop()
{
    // A browser still being prepared is dropped when its answer comes.
    ++*m_generation;
    if (m_browserPath.isEmpty())
        return;
    subscribe(false);
    freeBrowser(m_browserPath);
    m_browserPath.clear();
    m_items.clear();
}

void AvahiSMBBrowser::freeBrowser(const QString& path)
{
    QDBusMessage free = QDBusMessage::createMethodCall(QString::fromLatin1(kAvahiService), path,
                                                       QString::fromLatin1(kBrowserInterface), QStringLiteral("Free"));
    // Fire and forget: no reply is awaited, so this is fine to call from the destructor.
    m_bus.call(free, QDBus::NoBlock);
}

void AvahiSMBBrowser::onItemNew(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    // Signals with fewer than five arguments are ignored. The first five are interface, protocol,
    // name, type and domain.
    if (args.size() < 5)
        return;
    Item item{args[0].toInt(), args[1].toInt(), args[2].toString(), args[3].toString(), args[4].toString()};
    // An exact repeat, with the same interface and protocol, is not added twice.
    if (std::find(m_items.begin(), m_items.end(), item) == m_items.end())
        m_items.push_back(std::move(item));
    report();
}

void AvahiSMBBrowser::onItemRemove(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 5)
        return;
    const Item item{args[0].toInt(), args[1].toInt(), args[2].toString(), args[3].toString(), args[4].toString()};
    // Removes only items equal in all five fields. The same service seen on another interface or
    // protocol stays.
    std::erase(m_items, item);
    report();
}

void AvahiSMBBrowser::onFailure(const QDBusMessage&)
{
    fail();
}

void AvahiSMBBrowser::report()
{
    // One sighting per service, with every interface it was seen on (IPv4 and IPv6 on one
    // interface count once).
    std::vector<ServiceSighting> sightings;
    for (const Item& item : m_items) {
        const std::string name = item.name.toStdString();
        const std::string domain = item.domain.toStdString();
        auto found = std::find_if(sightings.begin(), sightings.end(),
                                  [&](const ServiceSighting& s) { return s.name == name && s.domain == domain; });
        if (found == sightings.end()) {
            sightings.push_back({name, domain, {}});
            found = std::prev(sightings.end());
        }
        // A negative index counts as 0. For example, items on interface 2 over IPv4 and IPv6 plus
        // interface 3 give interfaces {2, 3}, which listedComputers turns into 0.
        const auto index = static_cast<std::uint32_t>(std::max(item.interfaceIndex, 0));
        if (std::find(found->interfaces.begin(), found->interfaces.end(), index) == found->interfaces.end())
            found->interfaces.push_back(index);
    }
    std::vector<DiscoveredComputer> computers = listedComputers(sightings);
    // QPointer drops the task if the browser is destroyed before it runs. The generation check
    // drops results from an earlier start.
    QPointer<AvahiSMBBrowser> self(this);
    m_executor->post([self, generation = *m_generation, computers = std::move(computers)] {
        if (self && *self->m_generation == generation && self->m_results)
            self->m_results(computers);
    });
}

void AvahiSMBBrowser::fail()
{
    QPointer<AvahiSMBBrowser> self(this);
    // Failure is posted the same way as results, with the same two guards.
    m_executor->post([self, generation = *m_generation] {
        if (self && *self->m_generation == generation && self->m_failure)
            self->m_failure();
    });
}

} // namespace kestrova::app
