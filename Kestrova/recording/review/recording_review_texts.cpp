/*
 * Formats the review's composed strings: the preview's position and duration pair and the two menu
 * titles with their counts.
 */
#include "Kestrova/recording/review/recording_review_texts.h"

#include "kestrova_base/text/clock_text.h"

namespace kestrova::app::recording_review_texts {

std::string previewTime(double seconds, double duration)
{
    using base::ClockLayout;
    // Both times use the minutes layout, joined by " / ".
    return base::clockText(seconds, ClockLayout::minutes) + " / " + base::clockText(duration, ClockLayout::minutes);
}

std::string unfinishedTakesTitle(std::size_t count)
{
    // The count is shown as given, so zero reads "(0)".
    return "Unfinished recordings (" + std::to_string(count) + ")";
}

std::string cleanupTitle(std::size_t count)
{
    return "Saved recording files (" + std::to_string(count) + ")";
}

} // namespace kestrova::app::recording_review_texts
