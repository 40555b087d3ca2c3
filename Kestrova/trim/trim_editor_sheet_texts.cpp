/*
 * Builds the sheets' sentences that carry a number: counts pass through countText for the singular
 * or plural noun, and seconds are first written by trimTimeText, so lengths read the same way as
 * the trim fields.
 */
#include "Kestrova/trim/trim_editor_sheet_texts.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/queue/trim_time_text.h"

namespace kestrova::app {

std::string joinedOutputSummary(double seconds)
{
    return "One output \u00b7 " + countText(trimTimeText(seconds), "second", "seconds") + " kept in source order";
}

std::string separateClipsOutcome(std::int64_t rows)
{
    return "Apply stages " + std::to_string(rows)
        + " separate clip outputs. Choose a video or GIF preset and click Convert to export them.";
}

std::string selectedLengthText(double seconds)
{
    return countText(trimTimeText(seconds), "second", "seconds") + " selected";
}

std::string splitSummary(std::int64_t clips)
{
    return countText(clips, "clip", "clips") + ". This replaces the current clip list when accepted.";
}

std::string splitUseTitle(std::int64_t clips)
{
    return "Use " + countText(clips, "clip", "clips");
}

std::string splitClipLine(std::string_view name, std::string_view start, std::string_view end)
{
    // Empty edges stand for the file's bounds: a name of Part 1 with both edges empty gives "Part
    // 1: 0 to end seconds".
    return std::string(name) + ": " + std::string(start.empty() ? "0" : start) + " to "
        + std::string(end.empty() ? "end" : end) + " seconds";
}

} // namespace kestrova::app
