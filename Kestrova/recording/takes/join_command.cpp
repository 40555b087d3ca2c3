// Building the join's ffmpeg command.
#include "Kestrova/recording/takes/join_command.h"

#include <algorithm>
#include <cstdio>

namespace kestrova::app {

namespace {

// Seconds with microsecond precision and no locale.
std::string seconds(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

std::string label(const char* prefix, std::size_t i, std::size_t j)
{
    return "[" + std::string(prefix) + std::to_string(i) + "_" + std::to_string(j) + "]";
}

// One audio track of one segment as a stream exactly as long as the segment's video: the
// part that overlaps the video, delayed by its offset from the video's start, then padded.
std::string audioChain(std::size_t input, const JoinSegment& segment, std::size_t track)
{
    const double videoEnd = segment.videoStart + segment.videoDuration;
    const TrackTiming& timing = segment.audio[track];
    const double audioStart = timing.start.value_or(segment.videoStart);
    const double audioEnd = audioStart + timing.duration.value_or(0);
    const double from = std::max(audioStart, segment.videoStart);
    const double to = std::min(audioEnd, videoEnd);
    const std::string length = seconds(segment.videoDuration);
    if (!(to > from))
        // No overlap: silence for the whole segment.
        return "anullsrc=r=48000:cl=stereo,atrim=end=" + length;
    const double delayMs = (from - segment.videoStart) * 1000.0;
    return "[" + std::to_string(input) + ":a:" + std::to_string(track) + "]atrim=start=" + seconds(from)
           + ":end=" + seconds(to) + ",asetpts=PTS-STARTPTS,adelay=delays=" + seconds(delayMs)
           + ":all=1,apad=whole_dur=" + length + ",atrim=end=" + length;
}

std::string filterGraph(const JoinPlan& plan, JoinVideo form)
{
    const bool copy = form == JoinVideo::copy;
    const std::size_t firstInput = copy ? 1 : 0;
    std::string graph;
    std::string concatInputs;
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        const std::size_t input = firstInput + i;
        if (!copy) {
            graph += "[" + std::to_string(input) + ":v:0]setpts=PTS-STARTPTS" + label("v", i, 0) + ";";
            concatInputs += label("v", i, 0);
        }
        for (std::size_t j = 0; j < plan.audioTracks; ++j) {
            graph += audioChain(input, plan.segments[i], j) + label("a", i, j) + ";";
            concatInputs += label("a", i, j);
        }
    }
    graph += concatInputs + "concat=n=" + std::to_string(plan.segments.size()) + ":v=" + (copy ? "0" : "1")
             + ":a=" + std::to_string(plan.audioTracks);
    if (!copy)
        graph += "[v]";
    for (std::size_t j = 0; j < plan.audioTracks; ++j)
        graph += "[c" + std::to_string(j) + "]";
    if (plan.audioTracks > 1) {
        graph += ";";
        for (std::size_t j = 0; j < plan.audioTracks; ++j)
            graph += "[c" + std::to_string(j) + "]";
        // normalize=0 keeps each source at full volume, as recorded.
        graph += "amix=inputs=" + std::to_string(plan.audioTracks) + ":normalize=0[a]";
    }
    return graph;
}

} // namespace

std::vector<std::string> joinArguments(const JoinPlan& plan, JoinVideo form)
{
    // -copyts: the filter graph sees the recorded timestamps that ffprobe reported.
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-v", "error", "-copyts"};
    if (form == JoinVideo::copy)
        args.insert(args.end(), {"-f", "concat", "-safe", "1", "-protocol_whitelist", "file", "-i",
                                 plan.concatList.string()});
    for (const auto& segment : plan.segments)
        args.insert(args.end(), {"-protocol_whitelist", "file", "-i", segment.file.string()});
    const bool graphNeeded = form == JoinVideo::reencode || plan.audioTracks > 0;
    if (graphNeeded)
        args.insert(args.end(), {"-filter_complex", filterGraph(plan, form)});
    if (form == JoinVideo::copy)
        args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
    else
        args.insert(args.end(), {"-map", "[v]", "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt",
                                 "yuv420p", "-fps_mode", "passthrough"});
    if (plan.audioTracks > 0)
        args.insert(args.end(), {"-map", plan.audioTracks > 1 ? "[a]" : "[c0]", "-c:a", "aac", "-b:a", "160k", "-ar",
                                 "48000"});
    args.insert(args.end(), {"-video_track_timescale", "600", "-f", "mp4", "-n", plan.output.string()});
    return args;
}

std::string concatListText(const JoinPlan& plan)
{
    std::string text = "ffconcat version 1.0\n";
    for (const auto& segment : plan.segments) {
        // Canonical segment names only: no quote or backslash that would need escaping.
        text += "file '" + segment.file.filename().string() + "'\n";
        // A first picture that came after the part's sound started: the part's video is taken
        // from it, as its sound is trimmed to it, or the wait would show as a frozen gap.
        if (segment.videoStart > 0)
            text += "inpoint " + seconds(segment.videoStart) + "\n";
        text += "duration " + seconds(segment.videoDuration) + "\n";
    }
    return text;
}

} // namespace kestrova::app
