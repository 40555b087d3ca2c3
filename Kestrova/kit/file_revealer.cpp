/*
 * Reveals a file or opens a folder by asking the file manager over D-Bus, after checking the type
 * of the path itself. The call is asynchronous: a watcher owned by the revealer waits for the
 * reply. An error reply or a disconnected bus sends the fallback folder to openFallback, which
 * tries the injected openUrl or the desktop's default handler and raises an alert only when that
 * also fails. A reveal falls back to the file's parent folder, a folder open to the folder itself.
 */
#include "Kestrova/kit/file_revealer.h"

#include "Kestrova/kit/cannot_open.h"
#include "Kestrova/kit/desktop_open.h"
#include "Kestrova/kit/qt_path_text.h"
#include "kestrova_base/files/sys_file.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::app {

namespace {

bool hasType(const std::filesystem::path& path, mode_t type)
{
    // A relative path is refused before stat, so the result never depends on the working directory
    // even though statAt is given AT_FDCWD.
    if (!path.is_absolute())
        return false;
    const auto status = base::statAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
    // With AT_SYMLINK_NOFOLLOW a link reports its own type, so a link matches neither S_IFREG nor
    // S_IFDIR; a failed stat, such as a missing path, also gives false.
    return status && (status->st_mode & S_IFMT) == type;
}

QUrl fileUrl(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(pathText(path));
}

} // namespace

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus) : DesktopFileRevealer(std::move(bus), Options{}) {}

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus, Options options)
    : m_bus(std::move(bus)), m_options(std::move(options))
{
}

bool DesktopFileRevealer::revealFile(const std::filesystem::path& file)
{
    if (!hasType(file, S_IFREG))
        return false;
    callFileManager(QStringLiteral("ShowItems"), file, fileUrl(file.parent_path()));
    return true;
}

bool DesktopFileRevealer::openFolder(const std::filesystem::path& folder)
{
    if (!hasType(folder, S_IFDIR))
        return false;
    callFileManager(QStringLiteral("ShowFolders"), folder, fileUrl(folder));
    return true;
}

void DesktopFileRevealer::openFallback(const std::filesystem::path& shown, const QUrl& fallbackFolder)
{
    // An injected opener is judged at once by its return value, and no desktop helper is started.
    if (m_options.openUrl) {
        if (!m_options.openUrl(fallbackFolder) && m_options.alerts)
            tellCannotShowInFileManager(*m_options.alerts, nullptr, shown);
        return;
    }
    openWithDesktop(
        fallbackFolder,
        [alerts = m_options.alerts, shown](bool opened) {
            if (!opened && alerts)
                tellCannotShowInFileManager(*alerts, nullptr, shown);
        },
        this);
}

void DesktopFileRevealer::callFileManager(const QString& method, const std::filesystem::path& shown,
                                          const QUrl& fallbackFolder)
{
    if (!m_bus.isConnected()) {
        openFallback(shown, fallbackFolder);
        return;
    }
    const QUrl item = fileUrl(shown);
    QDBusMessage call = QDBusMessage::createMethodCall(m_options.service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    // The method takes a list of item URIs and a startup id; the empty string passes no startup
    // id.
    call << QStringList{QString::fromUtf8(item.toEncoded())} << QString();
    // The watcher is a child of the revealer, and the connection uses `this` as its context, so no
    // reply handler runs after the revealer is gone.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, shown, fallbackFolder](QDBusPendingCallWatcher* done) {
        // Only an error reply falls back; a successful reply is taken as the item being shown.
        if (done->isError())
            openFallback(shown, fallbackFolder);
        done->deleteLater();
    });
}

} // namespace kestrova::app
