// Showing a file or a folder in the file manager.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>

namespace kestrova::app {

class Alerts;

// GUI thread.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Selects the file in a file-manager window. False, doing nothing, unless the path
    // itself (not a link's target) is a regular file.
    virtual bool revealFile(const std::filesystem::path& file) = 0;
    // Opens the folder in the file manager. False, doing nothing, unless the path itself is
    // a directory.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
};

// org.freedesktop.FileManager1 (ShowItems, ShowFolders) on the session bus; when the bus or
// the file manager does not answer, the folder (the file's own folder for a reveal) is
// opened with the desktop's default handler instead. When that fails too, `alerts` (if given)
// tells the user and shows the path to copy.
class DesktopFileRevealer final : public QObject, public FileRevealer {
    Q_OBJECT
public:
    using OpenUrl = std::function<bool(const QUrl&)>;
    struct Options {
        QString service = QStringLiteral("org.freedesktop.FileManager1");
        OpenUrl openUrl; // empty: openWithDesktop, judged by the helper's result
        Alerts* alerts = nullptr; // outlives the revealer
    };

    explicit DesktopFileRevealer(QDBusConnection bus = QDBusConnection::sessionBus());
    DesktopFileRevealer(QDBusConnection bus, Options options);

    bool revealFile(const std::filesystem::path& file) override;
    bool openFolder(const std::filesystem::path& folder) override;

private:
    void callFileManager(const QString& method, const std::filesystem::path& shown, const QUrl& fallbackFolder);
    void openFallback(const std::filesystem::path& shown, const QUrl& fallbackFolder);

    QDBusConnection m_bus;
    Options m_options;
};

} // namespace kestrova::app
