// The technical description of one media file for the queue row's info popover, read from
// one ffprobe run through the engine's media probe decoder, and the small texts the row and the popover share: duration, bitrate,
// frame rate, size change, the info button's spoken label and the popover's error texts.
// Everything but `load` is pure and runs on any thread.
#pragma once

#include "converter_engine/media_probe.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/processes/process_runner.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::app::MediaDetails {

struct Row {
    std::string label;
    std::string value;
    bool operator==(const Row&) const = default;
};
using Rows = std::vector<Row>;

// A failed load: ffprobe's outcome, or the launch failure passed on unchanged.
using LoadError = std::variant<engine::MediaProbeError, base::SysError>;

inline constexpr double kProbeTimeoutSeconds = 30;

// Runs the engine's ffprobe run on `file` through `runner` (which the caller may cancel from
// another thread) and builds the rows; blocks for the length of the run, so never on the GUI
// thread. Anything but a regular file is refused without running ffprobe.
[[nodiscard]] std::expected<Rows, LoadError> load(const std::filesystem::path& file, const std::filesystem::path& ffprobe,
                                    base::ProcessRunner& runner);

// ffprobe's JSON to rows, decoded as the engine decodes it; unparseableOutput when a member the
// engine reads has another JSON type than ffprobe writes.
[[nodiscard]] std::expected<Rows, engine::MediaProbeError> rowsFromJSON(std::string_view json, const std::filesystem::path& file);

// The popover's text for a failed load; empty for a cancellation, which shows nothing.
std::string errorText(const LoadError& error);

// "1:05", "1:02:05" of the whole seconds; "duration unknown" for a negative, non-number or too
// large value.
std::string durationText(double seconds);
// "1.2 Mb/s" from a million up, else "1000 kb/s".
std::string bitrateText(double bitsPerSecond);
// "25 fps", "29.97 fps" from ffprobe's rational; none when it does not give a positive rate.
std::optional<std::string> frameRateText(const std::optional<std::string>& rational);
// The title, the duration when known, then the file size or "size unknown", joined by ", ".
std::string accessibilityLabel(std::string_view title, std::optional<std::int64_t> bytes,
                               std::optional<double> durationSeconds);

struct SizeChange {
    enum class Kind { smaller, larger, same, unknown };
    Kind kind = Kind::unknown;
    std::int64_t percent = 0; // smaller and larger only
    bool operator==(const SizeChange&) const = default;
};
SizeChange sizeChange(std::optional<std::int64_t> sourceBytes, std::optional<std::int64_t> outputBytes);
// "63% smaller", "150% larger", "same size", "size change unknown".
std::string sizeChangeText(const SizeChange& change);

} // namespace kestrova::app::MediaDetails
