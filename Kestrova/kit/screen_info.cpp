#include "Kestrova/kit/screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace kestrova::app {

std::optional<QRect> QtScreenInfo::mainScreenVisibleFrame() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

} // namespace kestrova::app
