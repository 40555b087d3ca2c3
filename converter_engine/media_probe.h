// What ffprobe says a media file holds: streams, chapters, container, timeline and duration.
#pragma once

#include "converter_engine/conversion_options.h"
#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::engine {

// One chapter as ffprobe printed it; every field is read tolerantly.
struct MediaChapter {
    std::optional<std::string> start; // start_time text
    std::optional<std::string> end;   // end_time text
    std::optional<std::string> title;
    bool operator==(const MediaChapter&) const = default;
};

// One stream of a source, in ffprobe's stream order.
struct MediaTrack {
    std::int64_t index = 0;
    std::string kind = "unknown";
    std::optional<std::string> codec;
    std::optional<std::string> title;
    std::optional<std::string> language;
    bool attachedPicture = false;
    bool operator==(const MediaTrack&) const = default;

    // {"index", "kind", "codec"?, "title"?, "language"?, "attachedPicture"}.
    nlohmann::ordered_json toJson() const;
    // Strict: required keys present with their types, optional texts text or absent.
    static std::optional<MediaTrack> fromJson(const nlohmann::ordered_json& json);
};

// The first stream of one kind as a description of the file shows it, attached pictures
// included; rates are ffprobe's texts ("30000/1001", "44100").
struct MediaStreamDetails {
    std::optional<std::string> codec;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::string> pixelFormat;
    std::optional<std::string> averageFrameRate; // avg_frame_rate
    std::optional<std::string> baseFrameRate;    // r_frame_rate
    std::optional<std::string> sampleRate;
    std::optional<std::int64_t> channels;
    bool operator==(const MediaStreamDetails&) const = default;
};

// What a description of the file shows beyond what a conversion reads, as ffprobe printed it:
// nothing here is checked beyond its JSON type.
struct MediaDescription {
    std::optional<std::string> containerLongName; // format_long_name
    std::optional<std::string> sizeText;          // format size, bytes
    std::optional<std::string> bitRateText;       // format bit_rate, bits per second
    std::optional<std::string> durationText;      // format duration, seconds
    std::optional<MediaStreamDetails> firstVideo;
    std::optional<MediaStreamDetails> firstAudio;
    bool operator==(const MediaDescription&) const = default;
};

struct MediaInfo {
    std::vector<MediaTrack> tracks;
    std::optional<std::string> videoCodec;
    std::optional<double> videoStart;
    std::optional<double> videoDuration;
    std::optional<std::string> container;
    std::optional<double> timelineStart;
    std::optional<double> durationSeconds;
    std::optional<std::int64_t> videoFrameCount;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    bool hasAudio = false;
    std::optional<std::string> audioCodec;
    std::vector<MediaChapter> chapters;
    std::vector<std::optional<std::string>> videoCodecs;
    bool isHDR = false;
    MediaDescription description;

    // Seconds of the file that the trim selects (unparseable bounds count as absent); nullopt
    // without a usable duration or when nothing is selected.
    std::optional<double> trimmedDuration(const Trim& trim) const;

    bool operator==(const MediaInfo&) const = default;
};

struct MediaProbeError {
    // Never renumber.
    enum class Kind { ffprobeFailed, unparseableOutput, outputTooLarge, timedOut, cancelled, notRegularFile };

    Kind kind = Kind::unparseableOutput;
    std::int32_t exitCode = 0; // ffprobeFailed only; -1 when ffprobe could not be launched
    std::string stderrText;    // ffprobeFailed only: the last lines of its standard error
    // ffprobeFailed with exit code -1 only: why the launch failed (stderrText holds its message).
    std::optional<base::SysError> launchError;

    static MediaProbeError ffprobeFailed(std::int32_t exitCode, std::string stderrText);
    static MediaProbeError launchFailed(base::SysError error);
    static MediaProbeError of(Kind kind) { return MediaProbeError{kind, 0, {}, std::nullopt}; }

    // The sentence a user sees; empty only for a cancellation, which callers word themselves.
    std::string userMessage() const;
    // What a job says of its source: a file ffprobe ran on and refused gets our "isn't a video"
    // sentence with ffprobe's words after it; anything else, userMessage().
    std::string sourceMessage() const;

    bool operator==(const MediaProbeError&) const = default;
};

// What ffprobe and ffmpeg may open for an input.
enum class MediaInputPolicy { unrestricted, transcription };

// The container formats a transcription input may have, as one demuxer whitelist.
inline constexpr std::string_view kTranscriptionFormatWhitelist =
    "mov,matroska,avi,asf,asf_o,flv,live_flv,kux,mpegts,mpeg,mpegvideo,dv,ogg,nut,mxf,gxf,rm,wav,w64,"
    "flac,aac,ac3,eac3,dts,dtshd,mp3,aiff,caf,amr,amrnb,amrwb,ape,tta,wv,au,voc,ivf,mjpeg,srt,ass";
inline constexpr std::string_view kTranscriptionProtocolWhitelist = "file";

// The whitelist options a tool needs under the policy (none for unrestricted).
std::vector<std::string> ffprobeArguments(MediaInputPolicy policy);

// True when a tool's standard error shows it refused an input because of the policy's whitelists.
bool isWhitelistRejection(MediaInputPolicy policy, std::string_view stderrText);

namespace MediaProbe {

// ffprobe's JSON: as long as a capture may grow and more, but never deeper than its fixed shape
// of sections, entries and their tags.
inline constexpr base::JsonLimits kOutputJsonLimits{.maxBytes = 64 * 1024 * 1024, .maxDepth = 32};

// ffprobe's arguments; the source, made absolute, comes last.
std::vector<std::string> arguments(const std::filesystem::path& source, bool includeChapters,
                                   MediaInputPolicy policy);

// A number ffprobe printed as text, read as C strtod reads it: no leading blank, the whole
// text consumed ("N/A" and "" give nothing; inf and nan are returned for callers to refuse).
std::optional<double> readNumberText(std::string_view text);
// The same for a text that may be absent, kept only when finite.
std::optional<double> readFiniteNumberText(const std::optional<std::string>& text);

// Decodes ffprobe's JSON. Pure; fails only with unparseableOutput.
[[nodiscard]] std::expected<MediaInfo, MediaProbeError> decode(std::string_view data);

// Runs ffprobe and decodes its answer (the one run, runDocument in media_probe_document.h).
// Blocks until ffprobe has ended; cancelling `cancel` from another thread stops it. A launch
// failure becomes ffprobeFailed with exit code -1. Anything but a regular file (a FIFO would
// hold ffprobe until its time-out) is refused at once with notRegularFile.
[[nodiscard]] std::expected<MediaInfo, MediaProbeError> probeCancellable(const std::filesystem::path& source,
                                                           const std::filesystem::path& ffprobe,
                                                           const base::CancelToken& cancel,
                                                           std::optional<double> timeoutSeconds, bool includeChapters,
                                                           MediaInputPolicy policy);

} // namespace MediaProbe

} // namespace kestrova::engine
