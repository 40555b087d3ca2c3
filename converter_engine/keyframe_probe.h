// The keyframe nearest to a time, found by one bounded ffprobe scan of the first video stream's
// packets; the search refuses to answer when the scan cannot prove its answer.
#pragma once

#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::engine::KeyframeProbe {

enum class Direction { previous, next, atOrBefore, atOrAfter };

enum class Failure { timing, missing, cancelled };

// The user's sentence for a failure; failureFromMessage accepts exactly these texts.
std::string_view message(Failure failure);
std::optional<Failure> failureFromMessage(std::string_view text);

inline constexpr double kBackwardWindowSeconds = 30;
inline constexpr std::size_t kPacketLimit = 10'000;
// A listing of every stream counts every stream's packets, so it may read more: beside an audio
// track or two, the video still gets its kPacketLimit packets.
inline constexpr std::size_t kCombinedPacketLimit = 3 * kPacketLimit;
inline constexpr double kTimeoutSeconds = 20;

// Whether a search may run at all: a finite timeline start and a finite time not below zero.
bool hasTiming(std::optional<double> timelineStart, double time);

// ffprobe's arguments for the packet scan around time (seconds from the timeline start).
// Call only when hasTiming holds.
std::vector<std::string> arguments(const std::filesystem::path& source, double timelineStart, Direction direction,
                                   double time);

// Picks the answer from the scan's JSON: a keyframe's time from the timeline start, or the media
// end when the scan proves the stream ends there (atOrAfter only). Pure.
[[nodiscard]] std::expected<double, Failure> select(std::string_view scanJson, double timelineStart, Direction direction,
                                      std::optional<double> mediaEnd, double time);

// The decoded packets of one scan; a listing read once can answer several searches.
class Scan {
public:
    struct Packet {
        std::optional<std::string> ptsTime;
        std::optional<std::string> durationTime;
        std::optional<std::string> flags;

        bool hasFlag(char flag) const { return flags && flags->find(flag) != std::string::npos; }
    };

    // Absent for JSON that is not a packet listing.
    static std::optional<Scan> decode(std::string_view scanJson);
    // Stream `streamIndex`'s packets in a listing of every stream (combinedListingOptions):
    // its first kPacketLimit, which a listing of that stream alone from the same start holds as
    // well, unless the listing of every stream stopped at its own limit first; that shorter scan
    // then never proves where the stream ends. Absent for JSON that is not such a listing.
    // `mayEndEarly`: the listing was read up to a time that may lie before the stream's end.
    static std::optional<Scan> decodeStream(const nlohmann::ordered_json& listing, std::int64_t streamIndex,
                                            bool mayEndEarly = false);

    // As `select`, on these packets.
    [[nodiscard]] std::expected<double, Failure> select(double timelineStart, Direction direction, std::optional<double> mediaEnd,
                                          double time) const;

private:
    std::vector<Packet> m_packets;
    bool m_mayHaveStoppedEarly = false; // the listing ended at a packet limit, maybe before the stream
};

// Where a scan for one search starts (seconds from the timeline start).
double windowStart(Direction direction, double time);

// ffprobe's arguments for the packet listing from `from` (seconds from the timeline start);
// two listings with the same arguments of an unchanged file are the same listing.
std::vector<std::string> listingArguments(const std::filesystem::path& source, double timelineStart, double from);

// The options (no input) that add a listing of every stream's packets from `from` to an ffprobe
// run that also describes the file; each packet names its stream. The first video stream's
// packets in it are those listingArguments lists (see Scan::decodeStream), up to `until` when
// given (ffprobe then stops at the first packet from that time on, not at a packet count).
std::vector<std::string> combinedListingOptions(double timelineStart, double from,
                                                std::optional<double> until = std::nullopt);

// A failure of the search, or the launch failure of ffprobe passed on unchanged.
using SearchError = std::variant<Failure, base::SysError>;

// One bounded packet listing from `from` (seconds from the timeline start) on; blocks until
// ffprobe has ended, which `cancel` hastens. Call only with a finite timeline start.
[[nodiscard]] std::expected<Scan, SearchError> list(const std::filesystem::path& source, const std::filesystem::path& ffprobe,
                                      double timelineStart, double from, const base::CancelToken& cancel);

// The answer `listing`, read from `from`, proves for a search, or absent when only a scan of
// the search's own window could tell: a listing that starts no later than that window and runs
// contiguously past the time (or to the stream's end) sees every packet the window would.
std::optional<double> answerFromListing(const Scan& listing, double from, double timelineStart, Direction direction,
                                        std::optional<double> mediaEnd, double time);

// The keyframe nearest to `time` (seconds from the timeline start) in `direction`. `mediaEnd`
// (the video stream's end) is consulted only by atOrAfter.
struct SearchRequest {
    std::filesystem::path source;
    std::filesystem::path ffprobe;
    std::optional<double> timelineStart;
    Direction direction = Direction::atOrBefore;
    std::optional<double> mediaEnd;
    double time = 0;
};

// Finds the requested keyframe with one bounded ffprobe scan; blocks until ffprobe has ended,
// which `cancel` hastens. Without usable timing facts nothing is started and the search fails
// with Failure::timing.
[[nodiscard]] std::expected<double, SearchError> search(const SearchRequest& request, const base::CancelToken& cancel);

} // namespace kestrova::engine::KeyframeProbe
