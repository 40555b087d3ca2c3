// The Fast cut review's texts that carry times and counts.
#include "Kestrova/trim/fast_cut_review_texts.h"

#include "Kestrova/queue/trim_time_text.h"
#include "kestrova_base/text/number_text.h"

#include <cmath>

namespace kestrova::app {

namespace {

// Clamps negative and NaN margins to 0; for example, -0.2 becomes 0.
double margin(double seconds)
{
    return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
}

} // namespace

std::string fastCutSelectedText(const engine::FastCut::Plan& plan)
{
    return "Selected: " + trimTimeText(plan.requestedStart) + "\u2013" + trimTimeText(plan.requestedEnd) + " s";
}

std::string fastCutPlannedText(const engine::FastCut::Plan& plan)
{
    return "Planned Fast cut: " + trimTimeText(plan.start) + "\u2013" + trimTimeText(plan.end) + " s";
}

// For example, selected 10.5–20 and planned 10.0–21.25 give "Adds 0.500 s before and 1.250 s
// after."
std::string fastCutAddsText(const engine::FastCut::Plan& plan)
{
    return "Adds " + base::formatFixed(margin(plan.requestedStart - plan.start), 3) + " s before and "
           + base::formatFixed(margin(plan.end - plan.requestedEnd), 3) + " s after.";
}

std::string fastCutExportTitle(std::int64_t readyCount)
{
    // Only 1 takes the singular; 0 reads "Fast cut 0 ready files".
    return "Fast cut " + std::to_string(readyCount) + (readyCount == 1 ? " ready file" : " ready files");
}

} // namespace kestrova::app
