/*
 * Writes one line to the updates log for each of the four updater callbacks, each first asserting
 * that it runs on the application's GUI thread.
 */
#include "kestrova_base/log/logger.h"

#include "Kestrova/shell/update_log_delegate.h"


#include "Kestrova/shell/update_download_kind.h"


#include <QCoreApplication>
#include <QThread>

namespace kestrova::app {

namespace {

using base::LogCategory;

void assertGuiThread()
{
    // A Q_ASSERT, so it checks only in debug builds; it also fails when no QCoreApplication exists
    // yet.
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

void UpdaterLogDelegate::didFindValidUpdate(const UpdateItem& item)
{
    assertGuiThread();
    base::categoryLogger(LogCategory::updates).log("update found: %{public}s", item.displayVersion);
}

void UpdaterLogDelegate::willDownloadUpdate(const std::optional<QUrl>& downloadUrl)
{
    assertGuiThread();
    // Only the kind and file name derived from the URL are logged, not the URL itself.
    const UpdateDownloadKind download = updateDownloadKind(downloadUrl);
    base::categoryLogger(LogCategory::updates)
        .log("update download selected: %{public}s %{public}s", download.kind, download.fileName);
}

void UpdaterLogDelegate::didNotFindUpdate()
{
    assertGuiThread();
    base::categoryLogger(LogCategory::updates).log("no update available");
}

void UpdaterLogDelegate::didAbortWithError(const UpdateError& error)
{
    assertGuiThread();
    // Domain and code are logged as public; the description, which can carry curl's or the
    // server's detail, is marked private.
    base::categoryLogger(LogCategory::updates)
        .error("update check aborted: %{public}s code=%{public}ld — %{private}s", error.domain, error.code,
               error.description);
}

} // namespace kestrova::app
