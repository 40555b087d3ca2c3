// An older take (its folder beside the recording) is copied into a new private take and
// joined from there; its own folder is never changed and is handed back for clean-up.
#include "Kestrova/recording/takes/recording_files.h"

#include "tests/Kestrova/recording/takes/segment_fixtures.h"
#include "tests/Kestrova/recording/takes/takes_test_support.h"
#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using test::TempDir;

fs::path olderTake(const TempDir& dir, int segments, int started)
{
    const fs::path folder = dir / "Videos" / "Old Take";
    fs::create_directories(folder);
    ::chmod((dir / "Videos").c_str(), 0755);
    test::writeFile(folder / "take.json", R"({"version":1,"filename":"Old.mp4","startedSegments":)"
                                              + std::to_string(started) + "}");
    // Names are built as segment-0000 plus k, which matches segmentName only while k stays below
    // 10.
    for (int k = 0; k < segments; ++k)
        makeSegment(folder / ("segment-0000" + std::to_string(k) + ".mp4"), {.seconds = 1});
    return folder;
}

TEST(OlderTake, IsCopiedIntoAPrivateTakeAndLeftAsItWas)
{
    TempDir dir;
    // Two files but a count of 1: the copy's count comes out as 2, one more file than counted
    // being accepted.
    const fs::path old = olderTake(dir, 2, 1);
    const fs::path root = dir / "root";
    ASSERT_TRUE(recording_folders::ensurePrivateRoot(root));
    const auto before = sha256Of(old / "segment-00001.mp4");

    const auto opened = RecordingFiles::open(old);
    ASSERT_TRUE(opened);
    const auto converted = opened->privateTake(root);
    ASSERT_TRUE(converted) << describeRecordingFailure(converted.error());
    EXPECT_TRUE(converted->isPrivate);
    EXPECT_EQ(converted->directory.parent_path(), root);
    // The recording goes beside the older folder, at its canonical path, not inside the private
    // root.
    EXPECT_EQ(converted->destination, fs::canonical(dir / "Videos") / "Old.mp4");
    EXPECT_EQ(converted->startedSegments, 2);
    EXPECT_EQ(converted->legacyDirectory, old);
    EXPECT_TRUE(converted->destinationIdentity);
    EXPECT_EQ(test::folderEntries(converted->directory),
              (std::vector<std::string>{"segment-00000.mp4", "segment-00001.mp4", "take.json"}));
    EXPECT_EQ(sha256Of(converted->directory / "segment-00001.mp4"), before);
    // The lease was only held while copying.
    EXPECT_TRUE(recording_folders::acquireLease(converted->directory));
    // Reopening the copy reads legacyDirectory back from its manifest, so the link to the older
    // folder survives.
    const auto reopened = RecordingFiles::open(converted->directory);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->legacyDirectory, old);

    // The older folder keeps the same entries and the same bytes.
    EXPECT_EQ(test::folderEntries(old),
              (std::vector<std::string>{"segment-00000.mp4", "segment-00001.mp4", "take.json"}));
    EXPECT_EQ(sha256Of(old / "segment-00001.mp4"), before);
}

TEST(OlderTake, WithAGapMakesNoNewTake)
{
    TempDir dir;
    // One file where two were started gives missingSegments, and the private root stays empty, so
    // no partial copy is left behind.
    const fs::path old = olderTake(dir, 1, 2);
    const fs::path root = dir / "root";
    ASSERT_TRUE(recording_folders::ensurePrivateRoot(root));
    const auto converted = RecordingFiles::open(old)->privateTake(root);
    ASSERT_FALSE(converted);
    EXPECT_EQ(codeOf(converted.error()), RecordingError::Code::missingSegments);
    EXPECT_TRUE(test::folderEntries(root).empty());
}

TEST(OlderTake, JoinsThroughItsCopyAndHandsBackTheOlderFolder)
{
    TempDir dir;
    const fs::path old = olderTake(dir, 1, 1);
    const fs::path root = dir / "root";
    ASSERT_TRUE(recording_folders::ensurePrivateRoot(root));
    // Joining an older take goes through a private copy: the result names the older folder for
    // clean-up, that folder keeps its segment, and the root is left empty.
    const auto joined = RecordingFiles::open(old)->joinSegments(root, test::helperTools(), {});
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_EQ(joined->url, fs::canonical(dir / "Videos") / "Old.mp4");
    EXPECT_EQ(joined->cleanupDirectory, old);
    EXPECT_TRUE(fs::exists(old / "segment-00000.mp4"));
    EXPECT_TRUE(test::folderEntries(root).empty());
}

} // namespace
} // namespace kestrova::app
