// The keyframe nearest to a time, found by one bounded ffprobe scan of the first video stream's
// packets; the search refuses to answer when the scan cannot prove its answer.
#pragma once

#include "converter_engine/platform/cancel_token.h"
#include "converter_engine/platform/sys_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::engine::KeyframeProbe {

enum class Direction { previous, next, atOrBefore, atOrAfter };

enum class Failure { timing, missing, cancelled };

// The user's sentence for a failure; failureFromMessage accepts exactly these texts.
std::string_view message(Failure failure);
std::optional<Failure> failureFromMessage(std::string_view text);

inline constexpr double kBackwardWindowSeconds = 30;
inline constexpr std::size_t kPacketLimit = 10'000;
inline constexpr double kTimeoutSeconds = 20;

// Whether a search may run at all: a finite timeline start and a finite time not below zero.
bool hasTiming(std::optional<double> timelineStart, double time);

// ffprobe's arguments for the packet scan around time (seconds from the timeline start).
// Call only when hasTiming holds.
std::vector<std::string> arguments(const std::filesystem::path& source, double timelineStart, Direction direction,
                                   double time);

// Picks the answer from the scan's JSON: a keyframe's time from the timeline start, or the media
// end when the scan proves the stream ends there (atOrAfter only). Pure.
std::expected<double, Failure> select(std::string_view scanJson, double timelineStart, Direction direction,
                                      std::optional<double> mediaEnd, double time);

// A failure of the search, or the launch failure of ffprobe passed on unchanged.
using SearchError = std::variant<Failure, platform::SysError>;

// Finds the keyframe nearest to `time` (seconds from the timeline start) in `direction`, with one
// bounded ffprobe scan; blocks until ffprobe has ended, which `cancel` hastens. `mediaEnd`
// (the video stream's end) is consulted only by atOrAfter. Without usable timing facts nothing
// is started and the search fails with Failure::timing.
std::expected<double, SearchError> search(const std::filesystem::path& source, const std::filesystem::path& ffprobe,
                                          std::optional<double> timelineStart, Direction direction,
                                          const platform::CancelToken& cancel, std::optional<double> mediaEnd,
                                          double time);

} // namespace kestrova::engine::KeyframeProbe
