// The one ffmpeg run that joins a take's segments: each segment's audio cut to its video,
// kept at its offset and padded to the video's length, the segments concatenated, and the
// audio tracks mixed into one. Pure; any thread.
#pragma once

#include "Kestrova/recording/takes/segment_media.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::app {

// How the video reaches the output: re-encoded through the filter graph, or its recorded
// frames copied as they are (only the audio is encoded).
enum class JoinVideo { reencode, copy };

struct JoinSegment {
    std::filesystem::path file; // absolute
    double videoStart = 0;
    double videoDuration = 0;
    std::vector<TrackTiming> audio;
};

struct JoinPlan {
    std::vector<JoinSegment> segments;
    std::size_t audioTracks = 0;        // per segment, the same in every one
    std::filesystem::path output;       // absolute; never replaced
    std::filesystem::path concatList;   // absolute; read by the copy form only
};

// ffmpeg's arguments (without the program). Every path is one argument.
std::vector<std::string> joinArguments(const JoinPlan& plan, JoinVideo form);

// The concat list the copy form reads: the segments by their plain names (they lie beside the
// list) with their video lengths, so each one starts where the previous video ended.
std::string concatListText(const JoinPlan& plan);

} // namespace kestrova::app
