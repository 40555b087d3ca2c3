// The main screen's visible area, read where a size depends on it; tests inject their own.
#pragma once

#include <QRect>

#include <optional>

class QScreen;

namespace kestrova::app {

// GUI thread.
class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    // The primary screen's available geometry (without panels and docks); nullopt when the
    // platform reports no screen.
    virtual std::optional<QRect> mainScreenVisibleFrame() const = 0;
};

class QtScreenInfo final : public ScreenInfo {
public:
    std::optional<QRect> mainScreenVisibleFrame() const override;
};

// The available geometry of `screen`, or of the primary screen when it is null; nullopt when
// the platform reports no screen. The one place the desktop's free area is read. GUI thread.
std::optional<QRect> visibleFrameOf(const QScreen* screen);

} // namespace kestrova::app
