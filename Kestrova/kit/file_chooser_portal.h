// The desktop's own file chooser, asked through the XDG desktop portal
// (org.freedesktop.portal.FileChooser) on the session bus. Every call is asynchronous: the GUI
// thread never waits on the bus.
#pragma once

#include "Kestrova/kit/file_panel_request.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace kestrova::app {

// GUI thread only.
class FileChooserPortal final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { chosen, cancelled, failed };
    // Local paths byte for byte; empty unless chosen.
    using Answer = std::function<void(Outcome outcome, std::vector<std::filesystem::path> chosen)>;

    struct Options {
        QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        // A portal that is not running counts when the bus can start it.
        bool startOnDemand = false;
        // How long the look for a portal may take before Qt's panel stands in.
        std::chrono::milliseconds probeTimeout{5000};
    };

    // The options for this session: a portal the bus can start counts only on a desktop (the
    // portal picks its chooser by XDG_CURRENT_DESKTOP; with none it has no chooser to offer).
    static Options sessionOptions();

    // Starts looking for the portal at once, and again whenever its owner changes.
    FileChooserPortal(QDBusConnection bus, Options options);
    ~FileChooserPortal() override;

    // Whether the desktop's chooser can show such a panel; none while the look is still out.
    std::optional<bool> answers(FilePanelRequest::Kind kind) const;
    // Runs `then` once the look has answered: at once when it has, else later unless `context`
    // (not null) is gone by then.
    void whenKnown(QObject* context, std::function<void()> then);

    // Asks the chooser over `parentWindow` ("x11:<hex XID>", or empty). `answer` runs later,
    // once, unless the request is closed first; failed also when the portal goes away. Returns
    // the id for close().
    std::uint64_t ask(const FilePanelRequest& request, const QString& parentWindow, Answer answer);
    // Withdraws the chooser of a request still out; its answer never runs.
    void close(std::uint64_t id);

    // The portal every panel of this process asks; none (the default) leaves Qt's own panels.
    static void setApplicationPortal(FileChooserPortal* portal);
    static FileChooserPortal* applicationPortal();

private slots:
    // QtDBus delivers signals to slots named by their signature only.
    void onResponse(uint code, const QVariantMap& results, const QDBusMessage& message);

private:
    struct Pending {
        QString handle;
        Answer answer;
    };

    void probe();
    void probeOwner(std::uint64_t generation);
    void probeVersion(std::uint64_t generation, const QString& owner);
    void settle(std::uint64_t generation, std::optional<uint> version, const QString& owner);
    QDBusPendingCallWatcher* call(const QDBusMessage& message, int timeoutMs);
    void listen(const QString& handle);
    void stopListening(const QString& handle);
    void finish(std::uint64_t id, Outcome outcome, std::vector<std::filesystem::path> chosen);
    void failAll();

    QDBusConnection m_bus;
    Options m_options;
    QDBusServiceWatcher* m_watcher = nullptr;
    std::uint64_t m_generation = 0;
    bool m_known = false;
    std::optional<uint> m_version; // the FileChooser interface's, when the portal answers
    QString m_owner; // the portal's unique name
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
    std::map<std::uint64_t, Pending> m_pending;
    std::uint64_t m_nextID = 0;
};

} // namespace kestrova::app
