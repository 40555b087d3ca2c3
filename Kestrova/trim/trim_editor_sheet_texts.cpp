#include "Kestrova/trim/trim_editor_sheet_texts.h"

#include "Kestrova/queue/trim_time_text.h"

namespace kestrova::app {

namespace {

std::string counted(std::int64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace

std::string joinedOutputSummary(double seconds)
{
    return "One output \u00b7 " + trimTimeText(seconds) + " seconds kept in source order";
}

std::string separateClipsOutcome(std::int64_t rows)
{
    return "Apply stages " + std::to_string(rows)
        + " separate clip outputs. Choose a video or GIF preset and click Convert to export them.";
}

std::string selectedLengthText(double seconds)
{
    return trimTimeText(seconds) + (seconds == 1.0 ? " second" : " seconds") + " selected";
}

std::string splitSummary(std::int64_t clips)
{
    return counted(clips, "clip", "clips") + ". This replaces the current clip list when accepted.";
}

std::string splitUseTitle(std::int64_t clips)
{
    return "Use " + counted(clips, "clip", "clips");
}

std::string splitClipLine(std::string_view name, std::string_view start, std::string_view end)
{
    return std::string(name) + ": " + std::string(start.empty() ? "0" : start) + " to "
        + std::string(end.empty() ? "end" : end) + " seconds";
}

} // namespace kestrova::app
