#include "Kestrova/settings/about/crash_reports_folder.h"

namespace kestrova::app {

CrashReportsFolderRevealer::CrashReportsFolderRevealer(std::unique_ptr<FileRevealer> revealer, Alerts* alerts)
    : m_revealer(std::move(revealer))
{
    if (!m_revealer)
        m_revealer = std::make_unique<DesktopFileRevealer>(
            QDBusConnection::sessionBus(),
            DesktopFileRevealer::Options{.service = QStringLiteral("org.freedesktop.FileManager1"),
                                         .openUrl = [](const QUrl&) { return false; },
                                         .alerts = alerts});
}

bool CrashReportsFolderRevealer::reveal(const std::optional<std::filesystem::path>& folder)
{
    // openFolder checks the path itself with lstat: a link or a file is refused.
    return folder && m_revealer->openFolder(*folder);
}

} // namespace kestrova::app
