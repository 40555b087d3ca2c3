#include "Kestrova/recording/chooser/recording_mode_icon.h"

#include <QApplication>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace kestrova::app {

namespace {

// Theme and style icons often come in small pictures only, and a QIcon never draws larger than
// its largest; the tiles grow with the text, so larger sizes are made from the largest.
QIcon growable(const QIcon& icon)
{
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        return icon;
    const QSize largest =
        *std::max_element(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.height() < b.height(); });
    QIcon result;
    for (const QSize size : sizes)
        result.addPixmap(icon.pixmap(size));
    const QPixmap source = icon.pixmap(largest);
    for (const int side : {24, 32, 48, 64, 96, 128})
        if (side > largest.height())
            result.addPixmap(source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return result;
}

QIcon modeIcon(RecordingMode mode)
{
    QStyle* style = QApplication::style();
    switch (mode) {
    case RecordingMode::display:
        return QIcon::fromTheme(QStringLiteral("video-display"), style->standardIcon(QStyle::SP_ComputerIcon));
    case RecordingMode::window:
        return QIcon::fromTheme(QStringLiteral("window-new"), style->standardIcon(QStyle::SP_TitleBarNormalButton));
    case RecordingMode::app:
        return QIcon::fromTheme(QStringLiteral("application-x-executable"), style->standardIcon(QStyle::SP_DesktopIcon));
    case RecordingMode::area:
        return QIcon::fromTheme(QStringLiteral("zoom-select"), style->standardIcon(QStyle::SP_FileDialogDetailedView));
    }
    return {};
}

} // namespace

QIcon recordingModeIcon(RecordingMode mode)
{
    return growable(modeIcon(mode));
}

} // namespace kestrova::app
