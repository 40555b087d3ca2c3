#include "Kestrova/kit/file_revealer.h"

#include "converter_engine/platform/sys_file.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::app {

namespace {

bool hasType(const std::filesystem::path& path, mode_t type)
{
    if (!path.is_absolute())
        return false;
    const auto status = platform::statAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
    return status && (status->st_mode & S_IFMT) == type;
}

QUrl fileUrl(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string())));
}

} // namespace

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus) : DesktopFileRevealer(std::move(bus), Options{}) {}

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus, Options options)
    : m_bus(std::move(bus)), m_options(std::move(options))
{
    if (!m_options.openUrl)
        m_options.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool DesktopFileRevealer::revealFile(const std::filesystem::path& file)
{
    if (!hasType(file, S_IFREG))
        return false;
    callFileManager(QStringLiteral("ShowItems"), fileUrl(file), fileUrl(file.parent_path()));
    return true;
}

bool DesktopFileRevealer::openFolder(const std::filesystem::path& folder)
{
    if (!hasType(folder, S_IFDIR))
        return false;
    callFileManager(QStringLiteral("ShowFolders"), fileUrl(folder), fileUrl(folder));
    return true;
}

void DesktopFileRevealer::callFileManager(const QString& method, const QUrl& item, const QUrl& fallbackFolder)
{
    if (!m_bus.isConnected()) {
        m_options.openUrl(fallbackFolder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_options.service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QString::fromUtf8(item.toEncoded())} << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, fallbackFolder](QDBusPendingCallWatcher* done) {
        if (done->isError())
            m_options.openUrl(fallbackFolder);
        done->deleteLater();
    });
}

} // namespace kestrova::app
