// The preview's playback bounds, which Qt's player lacks: where playback stops going
// backwards and forwards, and every seek held to the item's length. Pure; GUI thread.
#pragma once

#include <cmath>
#include <limits>
#include <optional>

namespace kestrova::app {

class PreviewItem {
public:
    PreviewItem() = default;
    explicit PreviewItem(double durationSeconds)
        : m_duration(durationSeconds)
    {
    }

    double duration() const { return m_duration; }
    double reverseEnd() const { return m_reverseEnd; }
    double forwardEnd() const { return m_forwardEnd; }
    void setReverseEnd(double seconds) { m_reverseEnd = seconds; }
    void setForwardEnd(double seconds) { m_forwardEnd = seconds; }

    // `seconds` held to [0, duration]; a NaN becomes 0.
    double clamped(double seconds) const
    {
        if (std::isnan(seconds) || seconds < 0)
            return 0;
        return seconds > m_duration ? m_duration : seconds;
    }

    // Where playback forwards must stop: the forward bound when set, else the end.
    double stopAt() const { return std::isnan(m_forwardEnd) ? m_duration : clamped(m_forwardEnd); }
    // Where playback starts over once it reached the stop.
    double startAt() const { return std::isnan(m_reverseEnd) ? 0 : clamped(m_reverseEnd); }

private:
    double m_duration = 0;
    double m_reverseEnd = std::numeric_limits<double>::quiet_NaN();
    double m_forwardEnd = std::numeric_limits<double>::quiet_NaN();
};

} // namespace kestrova::app
