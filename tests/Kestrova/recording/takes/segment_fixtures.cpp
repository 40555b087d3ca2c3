// Segment fixtures made with ffmpeg's lavfi sources.
#include "tests/Kestrova/recording/takes/segment_fixtures.h"

#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <regex>

namespace kestrova::app::test_support {

namespace {

// std::to_string writes six decimals, so 1.5 becomes 1.500000 in the ffmpeg arguments.
std::string text(double value)
{
    return std::to_string(value);
}

// Runs the bundled ffprobe on one stream selection and returns its keyless CSV output. A nonzero
// exit fails the current test, but the output is still returned.
std::string probeValue(const std::filesystem::path& file, const std::string& streams, const std::string& entry)
{
    const auto out = test::runCommand({(test::helpersDir() / "ffprobe").string(), "-v", "error", "-select_streams",
                                       streams, "-show_entries", entry, "-of", "csv=p=0", file.string()});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    return out.output;
}

} // namespace

void makeSegment(const std::filesystem::path& file, const SegmentRecipe& recipe)
{
    std::vector<std::string> args;
    // Counts only the video input, 0 or 1, so the maps below number video first and then each
    // audio track.
    int input = 0;
    if (recipe.video) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "testsrc2=size=" + recipe.size + ":rate=" + std::to_string(recipe.rate)
                                     + ":duration=" + text(recipe.seconds)});
        ++input;
    }
    // Without an explicit length, the audio ends with the video. For 4 s with a 0.5 s delay, 3.5 s
    // of tone starts at 0.5 s.
    const double audioLength = recipe.audioSeconds > 0 ? recipe.audioSeconds : recipe.seconds - recipe.audioDelay;
    for (int j = 0; j < recipe.audioTracks; ++j) {
        // -itsoffset applies only to the next input, so only the first audio track is delayed.
        if (j == 0 && recipe.audioDelay > 0)
            args.insert(args.end(), {"-itsoffset", text(recipe.audioDelay)});
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(440 + 220 * j) + ":sample_rate=48000:duration="
                                     + text(audioLength)});
    }
    for (int i = 0; i < input + recipe.audioTracks; ++i)
        args.insert(args.end(), {"-map", std::to_string(i)});
    if (recipe.video)
        args.insert(args.end(), {"-c:v", recipe.videoCodec, "-preset", recipe.lastPictureDelay > 0 ? "veryfast" : "ultrafast",
                                 "-pix_fmt", "yuv420p"});
    // As the recorder's encoder writes a late picture: its own time, no frames made up before it.
    if (recipe.videoDelay > 0 || recipe.lastPictureDelay > 0) {
        // Index of the last frame. For example, 2 s at 30 fps gives 59.
        const int last = static_cast<int>(recipe.seconds * recipe.rate) - 1;
        // Every picture is shifted by videoDelay, and the last one also by lastPictureDelay.
        // Passthrough stops ffmpeg from adding or dropping frames to fill the gap.
        args.insert(args.end(), {"-vf", "setpts='PTS+" + text(recipe.videoDelay) + "/TB+if(eq(N," + std::to_string(last)
                                            + ")," + text(recipe.lastPictureDelay) + "/TB,0)'",
                                 "-fps_mode", "passthrough"});
    }
    if (recipe.videoCodec == "libx265")
        args.insert(args.end(), {"-x265-params", "log-level=error"});
    // The mp4 muxer is forced, whatever the file's extension.
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k", "-video_track_timescale", "600", "-f", "mp4", file.string()});
    test::runFFmpeg(args);
}

int audioTrackCount(const std::filesystem::path& file)
{
    const std::string out = probeValue(file, "a", "stream=index");
    // ffprobe prints one line per audio stream, so counting newlines counts tracks.
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

double videoDuration(const std::filesystem::path& file)
{
    return std::atof(probeValue(file, "v:0", "stream=duration").c_str());
}

double shownVideoEnd(const std::filesystem::path& file)
{
    // Takes the largest pts plus duration over all packets rather than the last packet's, since
    // packets come in decode order, not presentation order.
    std::istringstream packets(probeValue(file, "v:0", "packet=pts_time,duration_time"));
    double end = 0;
    for (std::string line; std::getline(packets, line);) {
        const auto comma = line.find(',');
        // Lines without a comma are skipped.
        if (comma != std::string::npos)
            end = std::max(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
    }
    return end;
}

double audioDuration(const std::filesystem::path& file)
{
    return std::atof(probeValue(file, "a:0", "stream=duration").c_str());
}

std::pair<double, double> firstSilence(const std::filesystem::path& file)
{
    const auto out = test::runCommand({(test::helpersDir() / "ffmpeg").string(), "-hide_banner", "-nostdin", "-i",
                                       file.string(), "-map", "0:a:0", "-af", "silencedetect=noise=-50dB:d=0.1", "-f",
                                       "null", "-"});
    std::smatch start;
    std::smatch end;
    // Only the first start and the first end are read. With no silence, or a silence that never
    // ends, the result is {-1, -1}.
    if (!std::regex_search(out.output, start, std::regex("silence_start: ([0-9.]+)"))
        || !std::regex_search(out.output, end, std::regex("silence_end: ([0-9.]+)")))
        return {-1, -1};
    return {std::atof(start[1].str().c_str()), std::atof(end[1].str().c_str())};
}

std::string sha256Of(const std::filesystem::path& file)
{
    const auto out = test::runCommand({"sha256sum", file.string()});
    EXPECT_EQ(out.exitCode, 0);
    // sha256sum prints the 64-character hex digest first, followed by the file name.
    return out.output.substr(0, 64);
}

} // namespace kestrova::app::test_support
