// A Fast cut: the planned keyframe range of one source, its texts for the user and the
// ffmpeg stream copy that carries it out.
#pragma once

#include "converter_engine/media_probe.h"
#include "kestrova_base/log/sys_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::engine::FastCut {

enum class Failure { unsupported, range, boundary, changed };

// The user's sentence for a failure; failureFromMessage accepts exactly these texts.
std::string_view message(Failure failure);
std::optional<Failure> failureFromMessage(std::string_view text);

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The identity of a source file at one moment: resolved path, size and modification time.
struct SourceStamp {
    std::string path;
    std::int64_t bytes = 0;
    FileTime modified{};

    bool operator==(const SourceStamp&) const = default;

    // Reads the file's attributes fresh. A failing read passes the system's error on; a file that
    // is not a regular file fails with Failure::changed.
    using Error = std::variant<Failure, base::SysError>;
    [[nodiscard]] static std::expected<SourceStamp, Error> read(const std::filesystem::path& location);

    // {"path", "bytes", "modified"}; modified as integer nanoseconds since the Unix epoch.
    nlohmann::ordered_json toJson() const;
    static std::optional<SourceStamp> fromJson(const nlohmann::ordered_json& json);
};

// The keyframe range chosen for one requested range, with the tracks the copy keeps.
struct Plan {
    SourceStamp source;
    double requestedStart = 0;
    double requestedEnd = 0;
    double start = 0;
    double end = 0;
    double videoDuration = 0;
    std::vector<MediaTrack> retainedTracks;
    std::vector<MediaTrack> omittedTracks;
    std::int64_t omittedChapters = 0;

    bool operator==(const Plan&) const = default;

    double addedBefore() const;
    double addedAfter() const;
    // The plan covers the whole video although the request did not.
    bool widenedToWholeFile() const;

    // "Selected 12.500–20.000 s · planned 10.000–22.000 s. Adds 2.500 s before and 2.000 s after."
    std::string selectionSummary() const;
    // "Keeps: …. Omits: …; N chapters. Audio uses whole packets."
    std::string trackSummary() const;

    // ffmpeg's arguments (without the program) for copying [start, end) of source into output.
    std::vector<std::string> ffmpegArguments(const std::filesystem::path& source,
                                             const std::filesystem::path& output, bool includeAudio,
                                             double start, double end) const;

    nlohmann::ordered_json toJson() const;
    static std::optional<Plan> fromJson(const nlohmann::ordered_json& json);
};

// Input options (before "-i") of the two strict decodes of a cut's first and last second.
// They only need the decoder's verdict, not its pictures: deblocking can change pixels but
// never fail, so it is skipped, and two frame threads each keep the side-by-side decodes from
// setting up a 1080p frame context per core, which costs more than it saves on a second or two.
// The last second's decode adds "-sseof", "-1".
std::vector<std::string> boundaryDecodeOptions();
std::vector<std::string> lastSecondDecodeOptions();

// "video track 1 · h264 · eng · Main".
std::string trackDescription(const MediaTrack& track);

} // namespace kestrova::engine::FastCut
