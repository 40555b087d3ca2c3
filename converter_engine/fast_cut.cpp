/*
 * Holds the Fast cut value types and helpers: the failure sentences, the source file's identity
 * stamp, and the planned range with its summaries, ffmpeg command line and JSON form. A
 * SourceStamp is read from disk and stored inside a Plan. The Plan is turned into and rebuilt from
 * ordered JSON. Its ffmpegArguments build the stream-copy run. The decode option lists are shared
 * by the boundary checks, which decode the cut's first and last second.
 */
#include "converter_engine/fast_cut.h"

#include "converter_engine/engine_texts.h"
#include "kestrova_base/text/message_table.h"
#include "converter_engine/tool_path_argument.h"
#include "kestrova_base/json/strict_json.h"
#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace kestrova::engine::FastCut {

using Json = nlohmann::ordered_json;

namespace {

// Nearness used by widenedToWholeFile: a start of at most 0.000001 s counts as zero, and an end
// that close to videoDuration counts as the whole length.
constexpr double kTolerance = 0.000001;

// message and failureFromMessage both look up this one table, so each sentence maps back to
// exactly one Failure.
constexpr base::MessageText<Failure> kFailureTexts[] = {
    {Failure::unsupported, "Fast cut supports H.264 video with AAC audio or no audio in MP4/MOV files with a "
                           "zero-based video timeline. Use a conversion preset for this source."},
    {Failure::range, "Fast cut needs a nonempty range within the video's length."},
    {Failure::boundary, "A reliable cut boundary was not found nearby. Use a conversion preset instead."},
    {Failure::changed, "The source or cut boundaries changed after review. Review this file again before exporting."},
};

std::string seconds3(double value)
{
    return base::formatFixed(value, 3);
}

// Descriptions are separated by "; ". An empty list gives an empty string.
std::string joinDescriptions(const std::vector<MediaTrack>& tracks)
{
    std::string text;
    for (const auto& track : tracks) {
        if (!text.empty())
            text += "; ";
        text += trackDescription(track);
    }
    return text;
}

Json tracksToJson(const std::vector<MediaTrack>& tracks)
{
    Json list = Json::array();
    for (const auto& track : tracks)
        list.push_back(track.toJson());
    return list;
}

// Fails when the key is absent, is not an array, or holds any track that does not parse. Tracks
// parsed before a failure stay in out.
bool tracksFromJson(const Json& json, std::string_view key, std::vector<MediaTrack>& out)
{
    auto it = json.find(key);
    if (it == json.end() || !it->is_array())
        return false;
    for (const auto& item : *it) {
        auto track = MediaTrack::fromJson(item);
        if (!track)
            return false;
        out.push_back(std::move(*track));
    }
    return true;
}

// Succeeds only when the number is present. A read that reports success but yields no value still
// fails, and out is written only on success.
bool requiredNumber(const Json& json, std::string_view key, double& out)
{
    std::optional<double> value;
    if (!base::strict_json::readNumber(json, key, value) || !value)
        return false;
    out = *value;
    return true;
}

} // namespace

std::string_view message(Failure failure)
{
    return base::messageIn(kFailureTexts, failure);
}

std::optional<Failure> failureFromMessage(std::string_view text)
{
    return base::valueOfMessage(kFailureTexts, text);
}

std::expected<SourceStamp, SourceStamp::Error> SourceStamp::read(const std::filesystem::path& location)
{
    // realpath resolves relative parts and symbolic links, so every name for one file gives the
    // same stamp path. Its allocated buffer is copied and then freed.
    char* resolved = realpath(location.c_str(), nullptr);
    if (!resolved)
        return std::unexpected(Error(base::SysError{"realpath", errno}));
    std::string path(resolved);
    std::free(resolved);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(Error(base::SysError{"stat", errno}));
    // A path that now names a directory or device is reported as a changed source, not as a system
    // error.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error(Failure::changed));
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return SourceStamp{std::move(path), static_cast<std::int64_t>(st.st_size), FileTime(since)};
}

Json SourceStamp::toJson() const
{
    Json json = Json::object();
    json["path"] = path;
    json["bytes"] = bytes;
    // Written as an integer count of nanoseconds. fromJson rebuilds it as nanoseconds, so a stamp
    // compares equal after a round trip.
    json["modified"] = static_cast<std::int64_t>(modified.time_since_epoch().count());
    return json;
}

std::optional<SourceStamp> SourceStamp::fromJson(const Json& json)
{
    using namespace base::strict_json;
    if (!json.is_object())
        return std::nullopt;
    std::optional<std::string> path;
    std::optional<std::int64_t> bytes, modified;
    if (!readText(json, "path", path) || !readInt(json, "bytes", bytes) || !readInt(json, "modified", modified)
        || !path || !bytes || !modified)
        return std::nullopt;
    return SourceStamp{*path, *bytes, FileTime(std::chrono::nanoseconds(*modified))};
}

double Plan::addedBefore() const
{
    // Example: requested 12.5, planned start 10 gives 2.5. A planned start past the request gives
    // 0, not a negative value.
    return std::max(0.0, requestedStart - start);
}

double Plan::addedAfter() const
{
    return std::max(0.0, end - requestedEnd);
}

bool Plan::widenedToWholeFile() const
{
    // Example: in a 100 s video, a request of 5–100 planned as 0–100 adds 5 s before, so this is
    // true. A request of 0–100 adds nothing, so it is false.
    return start <= kTolerance && std::abs(end - videoDuration) <= kTolerance
        && (addedBefore() > kTolerance || addedAfter() > kTolerance);
}

std::string Plan::selectionSummary() const
{
    return fastCutSelectionText(seconds3(requestedStart), seconds3(requestedEnd), seconds3(start), seconds3(end),
                                seconds3(addedBefore()), seconds3(addedAfter()));
}

std::string Plan::trackSummary() const
{
    return fastCutTracksText(joinDescriptions(retainedTracks), joinDescriptions(omittedTracks), omittedChapters);
}

std::vector<std::string> Plan::ffmpegArguments(const std::filesystem::path& source,
                                               const std::filesystem::path& output, bool includeAudio,
                                               double start, double end) const
{
    // Six decimals, and the same text feeds both "-t" and the drop expression. Example: start 10,
    // end 22 gives "12.000000".
    const std::string length = base::formatFixed(end - start, 6);
    // "-ss" before "-i" seeks the input. "0:V:0" selects the first video stream that is not an
    // attached picture.
    std::vector<std::string> args{"-y", "-nostdin", "-v", "error", "-ss", base::formatFixed(start, 6), "-i",
                                  toolPathArgument(source), "-t", length, "-map", "0:V:0"};
    if (includeAudio)
        args.insert(args.end(), {"-map", "0:a:0"});
    // The noise filter drops video packets timed before 0 or at or after length minus 0.000001 s.
    // Chapters are not copied, timestamps are not shifted, and progress goes to standard output.
    args.insert(args.end(), {"-c", "copy", "-bsf:v",
                             "noise=amount=0:drop='lt(pts*tb,0)+gte(pts*tb," + length + "-0.000001)'",
                             "-map_metadata", "0", "-map_chapters", "-1", "-avoid_negative_ts", "disabled",
                             "-movflags", "+faststart", "-progress", "pipe:1", toolPathArgument(output)});
    return args;
}

Json Plan::toJson() const
{
    Json json = Json::object();
    json["source"] = source.toJson();
    json["requestedStart"] = requestedStart;
    json["requestedEnd"] = requestedEnd;
    json["start"] = start;
    json["end"] = end;
    json["videoDuration"] = videoDuration;
    json["retainedTracks"] = tracksToJson(retainedTracks);
    json["omittedTracks"] = tracksToJson(omittedTracks);
    json["omittedChapters"] = omittedChapters;
    return json;
}

std::optional<Plan> Plan::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    // Every field is required: a missing source, number, track list or chapter count yields
    // nullopt instead of a partial plan.
    Plan plan;
    auto source = json.find("source");
    if (source == json.end())
        return std::nullopt;
    auto stamp = SourceStamp::fromJson(*source);
    if (!stamp)
        return std::nullopt;
    plan.source = std::move(*stamp);
    std::optional<std::int64_t> chapters;
    if (!requiredNumber(json, "requestedStart", plan.requestedStart)
        || !requiredNumber(json, "requestedEnd", plan.requestedEnd) || !requiredNumber(json, "start", plan.start)
        || !requiredNumber(json, "end", plan.end) || !requiredNumber(json, "videoDuration", plan.videoDuration)
        || !tracksFromJson(json, "retainedTracks", plan.retainedTracks)
        || !tracksFromJson(json, "omittedTracks", plan.omittedTracks)
        || !base::strict_json::readInt(json, "omittedChapters", chapters) || !chapters)
        return std::nullopt;
    plan.omittedChapters = *chapters;
    return plan;
}

std::vector<std::string> boundaryDecodeOptions()
{
    return {"-threads", "2", "-skip_loop_filter", "all"};
}

std::vector<std::string> lastSecondDecodeOptions()
{
    std::vector<std::string> options = boundaryDecodeOptions();
    // "-sseof -1" starts reading one second before the input's end.
    options.insert(options.end(), {"-sseof", "-1"});
    return options;
}

std::string trackDescription(const MediaTrack& track)
{
    // Track indexes are zero-based, so index 0 is shown as "track 1".
    std::string text = track.kind + " track " + base::formatInt(static_cast<std::int64_t>(static_cast<std::uint64_t>(track.index) + 1));
    // Codec, language and title are each optional. Absent ones are skipped and present ones are
    // joined with a middle dot.
    for (const auto* part : {&track.codec, &track.language, &track.title}) {
        if (*part)
            text += " \u00b7 " + **part;
    }
    return text;
}

} // namespace kestrova::engine::FastCut
