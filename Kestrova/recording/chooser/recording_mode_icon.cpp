#include "Kestrova/recording/chooser/recording_mode_icon.h"

#include <QApplication>
#include <QStyle>

namespace kestrova::app {

QIcon recordingModeIcon(RecordingMode mode)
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

} // namespace kestrova::app
