// A named, validated time range of one source, and the operations that build and combine them:
// time texts, the segment form, splitting, chapters, kept ranges and per-clip presets.
#pragma once

#include "converter_engine/conversion_options.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/preset.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::engine {

// Plain value; only the operations below create one, so every clip is validated.
struct ClipSelection {
    enum class Invalid { time, range, name, join, chapters, duration, interval, syntax, count };

    static constexpr std::int64_t maximumCount = 500;
    static constexpr std::size_t maximumNameLength = 80;       // grapheme clusters
    static constexpr std::size_t maximumSuffixSlugLength = 48; // ASCII characters

    std::string id; // upper-case UUID text
    Trim trim;      // normalised time texts; absent = not set
    std::string name;

    bool operator==(const ClipSelection&) const = default;

    // A time text (SS, MM:SS or HH:MM:SS, optional fraction) trimmed of horizontal whitespace;
    // nullopt for a blank text. The text is returned as typed, not reformatted.
    [[nodiscard]] static std::expected<std::optional<std::string>, Invalid> parseTime(std::string_view text);

    // Validates start, end and name into a clip. Blank start or end means not set.
    [[nodiscard]] static std::expected<ClipSelection, Invalid> make(std::string id, std::string_view start, std::string_view end,
                                                      std::string_view name);

    // "START,END" or "START,END,NAME" (the name may hold further commas), with a fresh id.
    [[nodiscard]] static std::expected<ClipSelection, Invalid> parseSegment(std::string_view text);

    // Equal clips covering the duration, by count or by length (exactly one of them given).
    [[nodiscard]] static std::expected<std::vector<ClipSelection>, Invalid> split(std::optional<double> duration,
                                                                    std::optional<double> secondsPerClip,
                                                                    std::optional<std::int64_t> clipCount);

    // One clip per chapter of a probed source.
    [[nodiscard]] static std::expected<std::vector<ClipSelection>, Invalid> fromChapters(const std::vector<MediaChapter>& chapters,
                                                                           std::optional<double> duration);

    // The ranges a joined output keeps: the given ranges merged, or, when removing, the rest of the video.
    [[nodiscard]] static std::expected<std::vector<Trim>, Invalid> keptRanges(const std::vector<Trim>& ranges,
                                                                std::optional<double> duration, bool removing);

    // One range in whole microseconds [start, end), validated against a duration that the caller
    // has checked (finite, at least one microsecond).
    [[nodiscard]] static std::expected<std::pair<std::int64_t, std::int64_t>, Invalid> microsecondRange(const Trim& range,
                                                                                          double duration);

    // "-clip-001" plus "-" and the name's ASCII slug when there is one.
    std::string clipFileSuffix(std::int64_t index) const;

    // "3661.000001" for 3,661,000,001 microseconds.
    static std::string microsecondText(std::int64_t microseconds);
};

// The user's sentence for an error; invalidFromMessage accepts exactly these texts.
std::string_view message(ClipSelection::Invalid invalid);
std::optional<ClipSelection::Invalid> invalidFromMessage(std::string_view text);

// The preset for the clip at `index` of a separate-clips export: the clip's trim and the clip's suffix.
Preset clipPreset(const ClipSelection& clip, const Preset& preset, std::int64_t index);

} // namespace kestrova::engine
