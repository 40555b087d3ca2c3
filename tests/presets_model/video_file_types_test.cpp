/*
 * Checks isVideoFileName on names and paths: movie extensions match in any letter case, while a
 * bare name, a leading-dot name, an empty extension, an extension on a folder, or an audio
 * extension do not.
 */
#include "presets_model/video_file_types.h"

#include <gtest/gtest.h>

namespace kestrova::presets {
namespace {

TEST(VideoFileTypes, RecognisesMovieExtensionsInAnyCase)
{
    struct Case { const char* name; bool video; };
    constexpr Case kCases[] = {
        {"a.mp4", true}, {"A.MOV", true}, {"/x/y/clip.M2TS", true}, {"b.webm", true}, {"c.3gp2", true},
        {"d.txt", false}, {"mp4", false}, {".mp4", false}, {"e.", false}, {"dir.mp4/file", false}, {"f.mp3", false},
    };
    for (auto c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isVideoFileName(c.name), c.video);
    }
}

} // namespace
} // namespace kestrova::presets
