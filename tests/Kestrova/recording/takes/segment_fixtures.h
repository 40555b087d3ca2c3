// Recorded-segment stand-ins made by ffmpeg at test time: H.264 video with AAC tracks that
// may start late or run past the video, and the probes the tests check results with.
#pragma once

#include <filesystem>
#include <string>

namespace kestrova::app::test_support {

struct SegmentRecipe {
    double seconds = 2;
    std::string size = "160x120";
    int rate = 30;
    std::string videoCodec = "libx264";
    bool video = true;
    double videoDelay = 0; // seconds the first picture comes after the segment starts
    // Seconds the last picture comes late, the encoder reordering pictures as the recorder's
    // does (a busy machine's stall at the end of a part).
    double lastPictureDelay = 0;
    int audioTracks = 1;
    double audioDelay = 0; // seconds of silence before the first audio track starts
    double audioSeconds = 0; // 0: as long as the video
};

// Makes the file with ffmpeg; fails the test when ffmpeg fails.
void makeSegment(const std::filesystem::path& file, const SegmentRecipe& recipe);

// ffprobe's view of one file, for assertions.
int audioTrackCount(const std::filesystem::path& file);
double videoDuration(const std::filesystem::path& file);
// When the last picture of the first video track ends, by its shown time.
double shownVideoEnd(const std::filesystem::path& file);
double audioDuration(const std::filesystem::path& file);
// The first silence silencedetect finds (start, end), or (-1, -1).
std::pair<double, double> firstSilence(const std::filesystem::path& file);

std::string sha256Of(const std::filesystem::path& file);

} // namespace kestrova::app::test_support
