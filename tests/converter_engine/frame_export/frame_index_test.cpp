/*
 * Checks FrameIndex::make, which builds an index from a FrameManifest and its output directory. A
 * size shared by every frame is lifted to a top-level frameSize, while differing sizes stay on
 * each frame. jsonData writes compact sorted-key JSON that leaves out manifest detail such as pts,
 * time base and changed cells.
 */
#include "converter_engine/frame_export/frame_index.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova::engine {
namespace {

using Reason = FrameManifest::Reason;

// Builds a frame whose time sets its file name and which holds for one second; index 1 is the
// first frame with no changed-cell count, and every other index is a change of 40 cells.
FrameManifest::Frame still(std::int64_t index, double time, std::int64_t width, std::int64_t height,
                           bool followingSpanPruned)
{
    return FrameManifest::Frame::make(
        {.index = index,
         .file = FrameManifest::frameFileName(index, time, FrameImageFormat::jpeg),
         .time = time,
         .pts = index,
         .timeBase = "1/30000",
         .width = width,
         .height = height,
         .reason = index == 1 ? Reason::first : Reason::change,
         .changedCells = index == 1 ? std::nullopt : std::optional<std::int64_t>(40),
         .holdsUntil = time + 1,
         .followingSpanPruned = followingSpanPruned});
}

FrameManifest manifestWith(std::vector<FrameManifest::Frame> frames)
{
    FrameManifest manifest;
    // Candidates are fixed at 5, so kept is the frame count and prunedByBudget the remainder, for
    // example 2 kept and 3 pruned.
    manifest.summary = {5, std::int64_t(frames.size()), 5 - std::int64_t(frames.size())};
    manifest.warnings = {FrameWarning::budgetPruned};
    manifest.frames = std::move(frames);
    return manifest;
}

TEST(FrameIndex, CommonSizeIsFactoredOut)
{
    FrameManifest manifest = manifestWith({still(1, 0, 1280, 720, true), still(2, 2.5, 1280, 720, false)});
    manifest.contactSheets = std::vector<FrameManifest::Sheet>{{"contact-sheet.jpg", 1, 2}};
    const FrameIndex index = FrameIndex::make(manifest, "/media/Clips/clip-frames");
    EXPECT_EQ(index.frameSize, (FrameIndex::Size{1280, 720}));
    auto bytes = index.jsonData();
    ASSERT_TRUE(bytes);
    // followingSpanPruned appears only where true, holdsUntil is time plus one (2.5 becomes 3.5),
    // and whole numbers keep a trailing .0.
    EXPECT_EQ(*bytes,
              R"({"contactSheets":[{"file":"contact-sheet.jpg","firstFrame":1,"lastFrame":2}],)"
              R"("directory":"/media/Clips/clip-frames","frameSize":[1280,720],"frames":[)"
              R"({"file":"frame-001-0.000s.jpg","followingSpanPruned":true,"holdsUntil":1.0,"reason":"first","time":0.0},)"
              R"({"file":"frame-002-2.500s.jpg","holdsUntil":3.5,"reason":"change","time":2.5}],)"
              R"("summary":{"candidates":5,"kept":2,"prunedByBudget":3},"version":1,"warnings":["budget-pruned"]})");
}

TEST(FrameIndex, MixedSizesAndEmptyManifests)
{
    const FrameIndex mixed =
        FrameIndex::make(manifestWith({still(1, 0, 1280, 720, false), still(2, 1, 720, 1280, false)}), "/f");
    EXPECT_EQ(mixed.frameSize, std::nullopt);
    EXPECT_EQ(mixed.frames[0].size, (FrameIndex::Size{1280, 720}));
    EXPECT_EQ(mixed.frames[1].size, (FrameIndex::Size{720, 1280}));
    // A false followingSpanPruned becomes absent in the index rather than false.
    EXPECT_EQ(mixed.frames[0].followingSpanPruned, std::nullopt);
    const auto json = nlohmann::json::parse(*mixed.jsonData());
    EXPECT_FALSE(json.contains("frameSize"));
    EXPECT_FALSE(json.contains("contactSheets"));
    EXPECT_EQ(json["frames"][1]["size"], nlohmann::json({720, 1280}));

    // With no frames there is no shared size, yet frames is still written as an empty array.
    const FrameIndex empty = FrameIndex::make(manifestWith({}), "/f");
    EXPECT_EQ(empty.frameSize, std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(*empty.jsonData())["frames"], nlohmann::json::array());
}

} // namespace
} // namespace kestrova::engine
