/*
 * Reads the desktop's free area from Qt. The injectable screen query passes null to the free
 * function, which then falls back to the primary screen.
 */
#include "Kestrova/kit/screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace kestrova::app {

std::optional<QRect> QtScreenInfo::mainScreenVisibleFrame() const
{
    return visibleFrameOf(nullptr);
}

std::optional<QRect> visibleFrameOf(const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

} // namespace kestrova::app
