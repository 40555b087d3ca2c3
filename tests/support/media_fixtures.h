// Test clips made with ffmpeg's lavfi sources, and a plain command runner for fixtures.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

struct CommandOutput {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs argv[0] from PATH and waits; for fixtures and checks only, never the code under test.
CommandOutput runCommand(const std::vector<std::string>& argv);

// The helpers folder of the build tree (ffmpeg, ffprobe, gifsicle links), or the copy this
// variable names: a case run again as another user gets one that user can reach.
inline constexpr const char* kHelpersDirVariable = "KESTROVA_TEST_HELPERS_DIR";
std::filesystem::path helpersDir();

// ffmpeg -y -v error <args>; fails the test when ffmpeg fails.
void runFFmpeg(const std::vector<std::string>& args);

// ffmpeg -y -v error <args> <output> for media made only from lavfi sources, made once per build
// tree: ctest runs every case in a process of its own, so a suite's shared clip would otherwise be
// made again for each case. The result is kept in the build's tests/media-cache under a name
// hashed from the arguments and ffmpeg's identity, and copied to `output` as a file of the
// caller's own, as ffmpeg would have written it.
void makeCachedMedia(const std::vector<std::string>& args, const std::filesystem::path& output);

// A testsrc2 + sine clip: H.264/AAC MP4 by default, keyframe every `gop` frames at 25 fps.
std::filesystem::path makeClip(const std::filesystem::path& path, double seconds = 2.0, bool withAudio = true,
                               int gop = 50, const std::string& size = "320x240");

// Direct children of this process still alive (zombies included), from /proc.
std::vector<int> childProcesses();

} // namespace kestrova::test
