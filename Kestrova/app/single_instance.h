// One running application per session: the first launch owns com.kestrova.app on the
// session bus and serves org.freedesktop.Application at /com/kestrova/app; a later launch
// hands its files and links to it and ends.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::app {

inline constexpr const char* kApplicationBusName = "com.kestrova.app";
inline constexpr const char* kApplicationObjectPath = "/com/kestrova/app";
inline constexpr const char* kApplicationInterface = "org.freedesktop.Application";

// Paths from a command line, made absolute against `workingDirectory`; empty ones skipped.
std::vector<std::filesystem::path> openedPaths(const QStringList& arguments,
                                               const std::filesystem::path& workingDirectory);

// A launch's items as the running instance receives them: kestrova: texts unchanged (any
// letter case), everything else a file: URI of the path made absolute against
// `workingDirectory`. Empty arguments are skipped.
std::vector<std::string> forwardedItems(const QStringList& arguments, const std::filesystem::path& workingDirectory);
// The same for the launch's arguments as the bytes the system passed: a file name that is not
// valid UTF-8 keeps its bytes in its URI.
std::vector<std::string> forwardedArgumentItems(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& workingDirectory);

// GUI thread.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, forwarded, alone };
    // The running instance's handlers: opened items, and a plain activation.
    struct Handlers {
        std::function<void(const std::vector<std::string>& items)> open;
        std::function<void()> activate;
    };

    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries to own the name. When another process owns it, forwards `items` (Open, or
    // Activate when there are none) and answers `forwarded`; no bus, or a failed call,
    // answers `alone` so that this launch runs by itself.
    Role claim(const std::vector<std::string>& items, Handlers handlers);

private:
    friend class ApplicationAdaptor;
    QDBusConnection m_bus;
    Handlers m_handlers;
    bool m_ownsName = false;
};

} // namespace kestrova::app
