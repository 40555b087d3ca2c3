/*
 * Classifies an update download by its URL's file name suffix: for example ".../app-2.delta" gives
 * {"delta", "app-2.delta"}, and ".ZIP" gives unknown.
 */
#include "Kestrova/shell/update_download_kind.h"

namespace kestrova::app {

UpdateDownloadKind updateDownloadKind(const std::optional<QUrl>& url)
{
    // A missing URL and a URL whose path has no file name, such as one ending in '/', give the
    // same placeholder.
    if (!url)
        return {"unknown", "missing-filename"};
    std::string fileName = url->fileName().toStdString();
    if (fileName.empty())
        return {"unknown", "missing-filename"};
    if (fileName.ends_with(".delta"))
        return {"delta", std::move(fileName)};
    if (fileName.ends_with(".zip"))
        return {"full", std::move(fileName)};
    return {"unknown", std::move(fileName)};
}

} // namespace kestrova::app
