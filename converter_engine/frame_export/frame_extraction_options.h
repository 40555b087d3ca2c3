// What a still-frame export is asked to produce: image format, selection mode and limits.
#pragma once

#include "converter_engine/clip_selection.h"
#include "converter_engine/conversion_options.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

namespace kestrova::engine {

// Never renumber; the raw values are the stored form.
enum class FrameImageFormat { jpeg, png };
inline constexpr std::array<FrameImageFormat, 2> kAllFrameImageFormats = {FrameImageFormat::jpeg,
                                                                          FrameImageFormat::png};
std::string_view rawValue(FrameImageFormat format);
std::optional<FrameImageFormat> frameImageFormatFromRawValue(std::string_view text);
// "jpg" or "png".
std::string_view fileExtension(FrameImageFormat format);

// Never renumber; the raw values are the stored form.
enum class FrameSelectionMode { changes, interval };
std::string_view rawValue(FrameSelectionMode mode);
std::optional<FrameSelectionMode> frameSelectionModeFromRawValue(std::string_view text);

struct FrameExtractionOptions {
    // Never renumber.
    enum class Invalid { maxFrames, maxSize };
    using ValidationError = std::variant<Invalid, ClipSelection::Invalid>;

    static constexpr std::int64_t minimumFrameCount = 2;
    static constexpr std::int64_t maximumFrameCount = 1000;
    static constexpr std::int64_t minimumMaxSize = 64;
    static constexpr std::int64_t maximumMaxSize = 2576;
    static constexpr std::int64_t automaticMinimumFrames = 24;
    static constexpr double secondsPerAutomaticFrame = 5.0;
    static constexpr std::string_view folderSuffix = "-frames";

    FrameSelectionMode mode = FrameSelectionMode::changes;
    std::optional<std::int64_t> maxFrames; // absent: automatic
    std::int64_t maxSize = 1280;           // long edge of a saved still, pixels
    FrameImageFormat format = FrameImageFormat::jpeg;
    Trim trim;
    bool contactSheet = true;

    bool operator==(const FrameExtractionOptions&) const = default;

    // Checks the limits in order (frames, size, then the trim by the clip rules) and returns a
    // copy whose trim texts are normalised. Touches nothing outside the value.
    [[nodiscard]] std::expected<FrameExtractionOptions, ValidationError> validated() const;

    // The frame budget for a window of `windowSeconds` when none was asked for: one still per
    // five seconds, at least 24 and at most 1000; 24 for a non-finite window.
    static std::int64_t automaticMaxFrames(double windowSeconds);
};

// "Choose between 2 and 1000 frames." / "Choose a maximum size between 64 and 2576 pixels."
std::string_view message(FrameExtractionOptions::Invalid invalid);
std::optional<FrameExtractionOptions::Invalid> frameOptionsInvalidFromMessage(std::string_view text);
std::string_view message(const FrameExtractionOptions::ValidationError& error);

} // namespace kestrova::engine
