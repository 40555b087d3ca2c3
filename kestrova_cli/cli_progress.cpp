/*
 * Keeps one status line on standard error and rewrites it in place with a carriage return and an
 * erase-line sequence. begin and update change the label, fraction or tick under the single mutex
 * and then call draw, which lays the line out with render. clear erases the line only after
 * something was drawn, and the destructor calls it.
 */
#include "kestrova_cli/cli_progress.h"

#include "kestrova_base/text/number_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrova::cli {

namespace {

// Falls back to 80 columns when the query fails or reports fewer than 20, for instance when
// standard error is not a terminal.
int terminalWidth()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

} // namespace

ProgressBar::ProgressBar(bool enabled) : m_enabled(enabled) {}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::begin(std::string label)
{
    std::lock_guard guard(m_lock);
    m_label = std::move(label);
    m_fraction = 0.0;
    m_lastPermille = -1;
    draw();
}

void ProgressBar::update(std::optional<double> fraction)
{
    std::lock_guard guard(m_lock);
    if (!m_enabled)
        return;
    if (fraction) {
        // Scaling to thousandths means a fraction of 0.4237 and a later one of 0.4239 both give
        // 423, so the second call draws nothing.
        const int permille = static_cast<int>(std::clamp(*fraction, 0.0, 1.0) * 1000);
        // Redraw only when the bar visibly moves.
        if (permille == m_lastPermille)
            return;
        m_lastPermille = permille;
    } else {
        // With no fraction, each call moves the activity mark one cell.
        ++m_tick;
    }
    m_fraction = fraction;
    draw();
}

void ProgressBar::clear()
{
    std::lock_guard guard(m_lock);
    if (!m_enabled || !m_shown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

void ProgressBar::draw()
{
    if (!m_enabled)
        return;
    const std::string line = render(m_label, m_fraction, terminalWidth() - 1, m_tick);
    std::fputs(("\r\x1b[K" + line).c_str(), stderr);
    std::fflush(stderr);
    m_shown = true;
}

std::string ProgressBar::render(const std::string& label, std::optional<double> fraction, int width, int tick)
{
    constexpr int kBarWidth = 30;
    std::string bar(kBarWidth, '-');
    std::string percent;
    if (fraction && std::isfinite(*fraction)) {
        const double clamped = std::clamp(*fraction, 0.0, 1.0);
        std::fill_n(bar.begin(), static_cast<int>(clamped * kBarWidth), '#');
        percent = base::formatInt(static_cast<std::int64_t>(clamped * 100)) + "%";
    } else {
        bar[static_cast<std::size_t>(tick % kBarWidth)] = '#';
        percent = "…";
    }
    // The percent is padded to four bytes, so "40%" becomes " 40%"; the ellipsis is three bytes in
    // UTF-8 and gets one space.
    const std::string tail = " [" + bar + "] " + std::string(4 - std::min<std::size_t>(4, percent.size()), ' ') + percent;
    const int room = std::max(0, width - static_cast<int>(tail.size()));
    std::string name = label;
    if (static_cast<int>(name.size()) > room) {
        // With room 10, the last 9 bytes are kept behind a one-column ellipsis; with room 0 or 1,
        // the name is dropped.
        std::size_t from = room > 1 ? name.size() - static_cast<std::size_t>(room - 1) : name.size();
        // Never start inside a UTF-8 sequence.
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
            ++from;
        name = room > 1 ? "…" + name.substr(from) : std::string();
    }
    return name + tail;
}

} // namespace kestrova::cli
