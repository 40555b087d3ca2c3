// ffprobe's answer read into typed values but not yet judged, and the one run that gets it:
// for callers that need more of a stream than MediaInfo keeps (a recorded segment's track
// timings). Any thread; the run blocks.
#pragma once

#include "converter_engine/media_probe.h"
#include "kestrova_base/processes/process_runner.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// One stream as ffprobe printed it: the keys the engine reads, each checked for its JSON type
// only; texts stay as printed ("N/A", "inf").
struct MediaProbeStream {
    std::optional<std::int64_t> index;
    std::map<std::string, std::string> tags;
    std::optional<std::string> codecType;
    std::optional<std::string> codecName;
    std::optional<std::string> startTime;
    std::optional<std::string> duration;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    bool hasDisposition = false;
    std::optional<std::int64_t> attachedPic;
    std::optional<std::string> colorTransfer;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> pixFmt;
    std::optional<std::string> nbFrames;
    std::optional<std::string> avgFrameRate;
    std::optional<std::string> rFrameRate;
    std::optional<std::string> sampleRate;
    std::optional<std::int64_t> channels;
    bool operator==(const MediaProbeStream&) const = default;

    // A cover picture rather than a video track.
    bool isAttachedPicture() const { return hasDisposition && attachedPic == 1; }
    std::optional<std::string> tag(const std::string& key) const;
};

// The format section's keys the engine reads, as printed.
struct MediaProbeFormat {
    std::optional<std::string> formatName;
    std::optional<std::string> formatLongName;
    std::optional<std::string> startTime;
    std::optional<std::string> duration;
    std::optional<std::string> size;
    std::optional<std::string> bitRate;
    bool operator==(const MediaProbeFormat&) const = default;
};

struct MediaProbeDocument {
    std::vector<MediaProbeStream> streams; // in ffprobe's order
    MediaProbeFormat format;               // all absent without a format section
    std::vector<MediaChapter> chapters;
    bool operator==(const MediaProbeDocument&) const = default;
};

namespace MediaProbe {

// Reads ffprobe's JSON: strict types, chapters field by field. Pure; fails only with
// unparseableOutput.
[[nodiscard]] std::expected<MediaProbeDocument, MediaProbeError> decodeDocument(std::string_view data);
// The same on JSON already read within kOutputJsonLimits.
[[nodiscard]] std::expected<MediaProbeDocument, MediaProbeError> decodeParsedDocument(const nlohmann::ordered_json& root);

// What a conversion reads of the document, and the description beside it. Pure.
MediaInfo mediaInfo(const MediaProbeDocument& document);

struct RunRequest {
    std::filesystem::path source;
    std::filesystem::path ffprobe;
    std::vector<std::string> arguments; // arguments() or localFilesArguments() of the source
    std::optional<double> timeoutSeconds;
};

// The one ffprobe run. Anything but a regular file is refused at once with notRegularFile (a
// FIFO would hold ffprobe until its time-out); otherwise ffprobe runs through `runner`, which
// the caller may cancel from any thread, and blocks until it has ended. A launch failure is
// ffprobeFailed with exit code -1 and the launch error; a run that printed nothing is
// ffprobeFailed with its exit code.
[[nodiscard]] std::expected<MediaProbeDocument, MediaProbeError> runDocument(const RunRequest& request,
                                                               base::ProcessRunner& runner);
// The same run, its answer not yet read: ffprobe's standard output, never empty.
[[nodiscard]] std::expected<std::string, MediaProbeError> runText(const RunRequest& request, base::ProcessRunner& runner);

} // namespace MediaProbe

} // namespace kestrova::engine
