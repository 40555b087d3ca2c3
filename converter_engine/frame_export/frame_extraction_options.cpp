/*
 * Converts the still-export enums to and from their stored texts, checks an options value against
 * its limits and picks a frame budget when none was set. Each parse function walks the same values
 * its rawValue produces, so parsing is the exact inverse of writing. Limit errors map to user
 * texts through one table that is read both ways. A validation error of either kind becomes text
 * by dispatching on the variant to the matching message overload.
 */
#include "converter_engine/frame_export/frame_extraction_options.h"

#include "kestrova_base/text/message_table.h"

#include <algorithm>
#include <cmath>

namespace kestrova::engine {

namespace {

// Read in both directions: message looks up by value and frameOptionsInvalidFromMessage by text,
// so each text must stay unique.
constexpr base::MessageText<FrameExtractionOptions::Invalid> kInvalidMessages[] = {
    {FrameExtractionOptions::Invalid::maxFrames, "Choose between 2 and 1000 frames."},
    {FrameExtractionOptions::Invalid::maxSize, "Choose a maximum size between 64 and 2576 pixels."},
};

} // namespace

std::string_view rawValue(FrameImageFormat format)
{
    return format == FrameImageFormat::jpeg ? "jpeg" : "png";
}

std::optional<FrameImageFormat> frameImageFormatFromRawValue(std::string_view text)
{
    for (FrameImageFormat format : kAllFrameImageFormats) {
        if (rawValue(format) == text)
            return format;
    }
    return std::nullopt;
}

std::string_view fileExtension(FrameImageFormat format)
{
    return format == FrameImageFormat::jpeg ? "jpg" : "png";
}

std::string_view rawValue(FrameSelectionMode mode)
{
    return mode == FrameSelectionMode::changes ? "changes" : "interval";
}

std::optional<FrameSelectionMode> frameSelectionModeFromRawValue(std::string_view text)
{
    for (FrameSelectionMode mode : {FrameSelectionMode::changes, FrameSelectionMode::interval}) {
        if (rawValue(mode) == text)
            return mode;
    }
    return std::nullopt;
}

std::expected<FrameExtractionOptions, FrameExtractionOptions::ValidationError> FrameExtractionOptions::validated() const
{
    // An absent maxFrames means automatic and is not checked; 1 or 1001 fails, while 2 and 1000
    // pass.
    if (maxFrames && (*maxFrames < minimumFrameCount || *maxFrames > maximumFrameCount))
        return std::unexpected(Invalid::maxFrames);
    if (maxSize < minimumMaxSize || maxSize > maximumMaxSize)
        return std::unexpected(Invalid::maxSize);
    // Absent trim ends go in as empty texts. A clip error is returned as the variant's second
    // alternative, and only after both limit checks have passed.
    auto clip = ClipSelection::make({}, trim.start.value_or(""), trim.end.value_or(""), "");
    if (!clip)
        return std::unexpected(clip.error());
    FrameExtractionOptions copy = *this;
    copy.trim = clip->trim;
    return copy;
}

std::int64_t FrameExtractionOptions::automaticMaxFrames(double windowSeconds)
{
    if (!std::isfinite(windowSeconds))
        return automaticMinimumFrames;
    // std::round rounds halves away from zero; the bound keeps the cast in range.
    const double count = std::round(std::max(windowSeconds, 0.0) / secondsPerAutomaticFrame);
    const double bounded = std::clamp(count, double(automaticMinimumFrames), double(maximumFrameCount));
    return static_cast<std::int64_t>(bounded);
}

std::string_view message(FrameExtractionOptions::Invalid invalid)
{
    return base::messageIn(kInvalidMessages, invalid);
}

std::optional<FrameExtractionOptions::Invalid> frameOptionsInvalidFromMessage(std::string_view text)
{
    return base::valueOfMessage(kInvalidMessages, text);
}

std::string_view message(const FrameExtractionOptions::ValidationError& error)
{
    return std::visit([](auto value) { return message(value); }, error);
}

} // namespace kestrova::engine
