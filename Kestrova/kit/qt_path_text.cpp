/*
 * Converts between native path bytes and QString through QFile's file name codec, in both
 * directions.
 */
#include "Kestrova/kit/qt_path_text.h"

#include <QByteArray>
#include <QFile>

namespace kestrova::app {

QString pathText(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path textPath(const QString& text)
{
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

} // namespace kestrova::app
