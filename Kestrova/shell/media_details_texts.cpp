/*
 * Composes the popover's unit and percentage phrases by appending a fixed suffix to a number the
 * caller has already formatted. Only probeFailedText branches: it leaves out the colon when
 * ffprobe wrote nothing to stderr.
 */
#include "Kestrova/shell/media_details_texts.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::app::MediaDetails {

std::string channelCountText(std::string_view count)
{
    return std::string(count) + " ch";
}

std::string kilohertzText(std::string_view kilohertz)
{
    return std::string(kilohertz) + " kHz";
}

std::string megabitsPerSecondText(std::string_view megabits)
{
    return std::string(megabits) + " Mb/s";
}

std::string kilobitsPerSecondText(std::string_view kilobits)
{
    return std::string(kilobits) + " kb/s";
}

std::string framesPerSecondText(std::string_view rate)
{
    return std::string(rate) + " fps";
}

std::string percentSmallerText(std::int64_t percent)
{
    return base::formatInt(percent) + "% smaller";
}

std::string percentLargerText(std::int64_t percent)
{
    return base::formatInt(percent) + "% larger";
}

std::string probeFailedText(std::string_view stderrText)
{
    // Without this, an empty stderr would show a dangling "ffprobe failed: ".
    if (stderrText.empty())
        return "ffprobe failed";
    return "ffprobe failed: " + std::string(stderrText);
}

} // namespace kestrova::app::MediaDetails
