// SMB servers of the local network from the Avahi daemon over D-Bus: a service browser for
// "_smb._tcp" in "local", prepared before it starts so no announcement is missed.
#pragma once

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/queue/remote/remote_services.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QDBusMessage;

namespace kestrova::app {

inline constexpr char kAvahiService[] = "org.freedesktop.Avahi";
inline constexpr char kSMBServiceType[] = "_smb._tcp";

// GUI thread only.
class AvahiSMBBrowser final : public QObject, public SMBBrowsing {
    Q_OBJECT

public:
    // `bus` is the system bus in the application; tests give a private one.
    AvahiSMBBrowser(QDBusConnection bus, std::shared_ptr<MainExecutor> executor, QObject* parent = nullptr);
    ~AvahiSMBBrowser() override;

    void start(Results results, Failure failure) override;
    void stop() override;

private slots:
    void onItemNew(const QDBusMessage& message);
    void onItemRemove(const QDBusMessage& message);
    void onFailure(const QDBusMessage& message);

private:
    struct Item {
        int interfaceIndex = -1;
        int protocol = -1;
        QString name;
        QString type;
        QString domain;
        bool operator==(const Item&) const = default;
    };

    void subscribe(bool on);
    void freeBrowser(const QString& path);
    void report();
    void fail();

    QDBusConnection m_bus;
    std::shared_ptr<MainExecutor> m_executor;
    QString m_browserPath; // empty: no browser
    Results m_results;
    Failure m_failure;
    std::vector<Item> m_items; // in the order they were announced
    // Raised by every start and stop, so nothing posted for an earlier browse is delivered.
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

} // namespace kestrova::app
