#include "Kestrova/recording/review/recording_review_texts.h"

#include <cmath>
#include <cstdio>

namespace kestrova::app::recording_review_texts {

namespace {

std::string clock(double seconds)
{
    const auto whole = static_cast<long long>(std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace

std::string previewTime(double seconds, double duration)
{
    return clock(seconds) + " / " + clock(duration);
}

std::string unfinishedTakesTitle(std::size_t count)
{
    return "Unfinished recordings (" + std::to_string(count) + ")";
}

std::string cleanupTitle(std::size_t count)
{
    return "Saved recording files (" + std::to_string(count) + ")";
}

} // namespace kestrova::app::recording_review_texts
