// The main screen's visible area, read where a size depends on it; tests inject their own.
#pragma once

#include <QRect>

#include <optional>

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

} // namespace kestrova::app
