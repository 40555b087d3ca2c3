// A one-line progress bar on standard error, drawn only when standard error is a terminal.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace kestrova::cli {

// Any thread may call `update`; the job reports progress from the thread reading ffmpeg.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void begin(std::string label);
    // A fraction in [0, 1], or nullopt when only activity can be shown.
    void update(std::optional<double> fraction);
    // Clears the line, so that the next message starts on a clean one.
    void clear();

    // "name [########------------]  40%" in `width` columns at most.
    static std::string render(const std::string& label, std::optional<double> fraction, int width, int tick);

private:
    void draw(); // under m_lock

    bool m_enabled;
    std::mutex m_lock;
    std::string m_label;
    std::optional<double> m_fraction;
    int m_lastPermille = -1;
    int m_tick = 0;
    bool m_shown = false;
};

} // namespace kestrova::cli
