// Checks the frame export tests share when two ways of running an export must publish the same.
#pragma once

#include "converter_engine/frame_export/frame_extraction_job.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kestrova::engine::test_export {

// The decoded pictures of the files `pattern` matches in `folder`, in name order, as ffmpeg's
// frame md5 lines.
inline std::string pictureMd5s(const std::filesystem::path& folder, const std::string& pattern)
{
    const auto run = test::runCommand({(test::helpersDir() / "ffmpeg").string(), "-v", "error", "-pattern_type", "glob",
                                       "-i", (folder / pattern).string(), "-f", "framemd5", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string sums;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("#"))
            sums += line + "\n";
    return sums;
}

// The second export published what the first did (manifest, frames.json, entries and the
// pictures themselves), with at least `minimumFrames` stills; both folders are removed after.
inline void expectSameExports(const std::vector<FrameExtractionResult>& results, FrameImageFormat format,
                              std::size_t minimumFrames)
{
    const FrameManifest& manifest = results[0].manifest;
    EXPECT_EQ(results[1].manifest, manifest);
    EXPECT_GE(manifest.frames.size(), minimumFrames);
    EXPECT_EQ(test::readFile(results[1].directory / "frames.json"),
              test::readFile(results[0].directory / "frames.json"));
    EXPECT_EQ(test::folderEntries(results[1].directory), test::folderEntries(results[0].directory));
    const std::string pattern = format == FrameImageFormat::png ? "frame-*.png" : "frame-*.jpg";
    const std::string sums = pictureMd5s(results[0].directory, pattern);
    EXPECT_EQ(std::ranges::count(sums, '\n'), std::ptrdiff_t(manifest.frames.size()));
    EXPECT_EQ(pictureMd5s(results[1].directory, pattern), sums);
    for (const auto& result : results)
        std::filesystem::remove_all(result.directory);
}

} // namespace kestrova::engine::test_export
