#include "Kestrova/kit/local_file_url.h"

#include <QByteArray>
#include <QString>

namespace kestrova::app {

std::optional<std::filesystem::path> localFilePath(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // NOTE: toLocalFile() decodes through UTF-16 and turns bytes that are not UTF-8 into
    // U+FFFD; the percent-encoded form still holds the name's own bytes.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty())
        return std::nullopt;
    return std::filesystem::path(bytes.toStdString());
}

QUrl localFileURL(const std::filesystem::path& path)
{
    const QByteArray bytes = QByteArray::fromStdString(path.native());
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return QUrl::fromLocalFile(text);
    const QByteArray encoded = bytes.toPercentEncoding("/");
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(encoded), QUrl::TolerantMode);
    return url;
}

} // namespace kestrova::app
