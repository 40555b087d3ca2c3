// Joining real segments: a lone segment is published as it is, anything else is composed into
// one file of the summed length with one audio track at its recorded offsets; failures leave
// every segment as it was and publish nothing.
#include "Kestrova/recording/takes/recording_files.h"
#include "Kestrova/recording/takes/segment_names.h"

#include "tests/Kestrova/recording/takes/segment_fixtures.h"
#include "tests/Kestrova/recording/takes/takes_test_support.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using Code = RecordingError::Code;
using test::TempDir;

// A private take holding one segment per recipe, its manifest counting them.
RecordingFiles takeOf(const TempDir& dir, const std::vector<SegmentRecipe>& recipes)
{
    RecordingFiles take = makePrivateTake(dir.path());
    for (std::size_t k = 0; k < recipes.size(); ++k)
        makeSegment(take.directory / segmentName(static_cast<std::int64_t>(k)), recipes[k]);
    take.startedSegments = static_cast<std::int64_t>(recipes.size());
    EXPECT_TRUE(take.writeManifest(take.startedSegments));
    return take;
}

recording_folders::Result<JoinResult> join(const RecordingFiles& take, const TempDir& dir)
{
    return take.joinSegments(dir / "root", test::helperTools(), {});
}

std::map<std::string, std::string> hashesOf(const fs::path& folder)
{
    std::map<std::string, std::string> hashes;
    for (const auto& name : test::folderEntries(folder))
        hashes[name] = sha256Of(folder / name);
    return hashes;
}

TEST(SegmentJoin, ALoneSegmentIsPublishedByteForByteAndTheTakeRemoved)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{}});
    const fs::path segment = dir / "copy.mp4";
    fs::copy_file(take.directory / "segment-00000.mp4", segment);

    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_EQ(joined->url, take.destination);
    EXPECT_FALSE(joined->cleanupDirectory);
    EXPECT_EQ(test::runCommand({"cmp", segment.string(), take.destination.string()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(take.directory));
}

TEST(SegmentJoin, AForeignFileKeepsTheFolderAsLeftoverButTheRecordingStands)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{}, {}});
    test::writeFile(take.directory / "notes.txt", "mine");
    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_EQ(joined->cleanupDirectory, take.directory);
    EXPECT_TRUE(fs::exists(take.destination));
    // Everything of the take went; only the foreign file is left.
    EXPECT_EQ(test::folderEntries(take.directory), std::vector<std::string>{"notes.txt"});
}

TEST(SegmentJoin, TwoAudioTracksBecomeOne)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{.audioTracks = 2}});
    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_EQ(audioTrackCount(take.destination), 1);
    EXPECT_NEAR(videoDuration(take.destination), 2.0, 1.0 / 30 + 1e-6);
    EXPECT_FALSE(fs::exists(take.directory));
}

TEST(SegmentJoin, SegmentsFollowEachOtherWithoutAGap)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{.seconds = 10}, {.seconds = 10}});
    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_NEAR(videoDuration(take.destination), 20.0, 1.0 / 30 + 1e-6);
    EXPECT_EQ(audioTrackCount(take.destination), 1);
    EXPECT_NEAR(audioDuration(take.destination), 20.0, 0.05);
    EXPECT_FALSE(joined->cleanupDirectory);
}

// The copied video loses most of its last frame's length; at 60 fps that must still pass the
// one-frame check of the joined file.
TEST(SegmentJoin, ASixtyFrameTakeStaysWithinOneFrame)
{
    TempDir dir;
    RecordingFiles take = takeOf(dir, {{.seconds = 3, .rate = 60}, {.seconds = 3, .rate = 60}});
    take.framesPerSecond = 60;
    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_NEAR(videoDuration(take.destination), 6.0, 1.0 / 60 + 1e-6);
}

// On a busy machine a part's first picture may come well after its sound starts. Each part's
// video is joined from its first picture, as its sound is, so the pictures follow each other
// without a frozen gap and stay with their sound.
TEST(SegmentJoin, APartWhoseFirstPictureCameLateFollowsWithoutAGap)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{.seconds = 2, .videoDelay = 0.3, .audioSeconds = 2.3},
                                             {.seconds = 2, .videoDelay = 0.4, .audioSeconds = 2.4}});
    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_NEAR(videoDuration(take.destination), 4.0, 1.0 / 30 + 1e-6);
    EXPECT_NEAR(audioDuration(take.destination), 4.0, 0.05);
}

// A part whose last picture came late (a stall as it ended), its pictures reordered by the
// encoder: the copied track counts its length by decode times and comes out short, though every
// picture is there at its time.
TEST(SegmentJoin, APartWhoseLastPictureCameLateIsJoinedWhole)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{.seconds = 2, .audioTracks = 0},
                                             {.seconds = 1, .lastPictureDelay = 0.25, .audioTracks = 0}});
    // The second part follows the first and runs to the end of its late picture.
    const double parts = videoDuration(take.directory / segmentName(0)) + shownVideoEnd(take.directory / segmentName(1));
    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    EXPECT_NEAR(shownVideoEnd(take.destination), parts, 1.0 / 30 + 1e-6);
}

TEST(SegmentJoin, AudioKeepsItsOffsetAndStopsWithTheVideo)
{
    TempDir dir;
    // The second segment's sound starts half a second after its picture and runs a second
    // past it.
    const RecordingFiles take = takeOf(dir, {{.seconds = 2}, {.seconds = 2, .audioDelay = 0.5, .audioSeconds = 2.5}});
    const auto joined = join(take, dir);
    ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
    const auto [silenceStart, silenceEnd] = firstSilence(take.destination);
    EXPECT_NEAR(silenceStart, 2.0, 0.05);
    EXPECT_NEAR(silenceEnd, 2.5, 0.05);
    EXPECT_NEAR(videoDuration(take.destination), 4.0, 1.0 / 30 + 1e-6);
    EXPECT_LE(audioDuration(take.destination), 4.0 + 0.05);
}

TEST(SegmentJoin, FailuresPublishNothingAndLeaveTheSegmentsAlone)
{
    struct Case {
        const char* name;
        std::vector<SegmentRecipe> recipes;
        bool breakSecond = false;
        bool destinationTaken = false;
        RecordingError expected;
    };
    const Case cases[] = {
        {"size mismatch", {{}, {.size = "176x144"}}, false, false, RecordingError::of(Code::incompatibleSegments)},
        {"audio count mismatch", {{}, {.audioTracks = 2}}, false, false, RecordingError::of(Code::incompatibleSegments)},
        {"broken second segment", {{}, {}}, true, false, RecordingError::unreadablePart(2)},
        // Taken before anything is checked, even though the second segment is broken.
        {"destination taken", {{}, {}}, true, true, RecordingError::outputExists("Recording.mp4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const RecordingFiles take = takeOf(dir, c.recipes);
        if (c.breakSecond)
            test::writeFile(take.directory / "segment-00001.mp4", "truncated");
        if (c.destinationTaken)
            test::writeFile(take.destination, "someone else's");
        const auto before = hashesOf(take.directory);

        const auto joined = join(take, dir);
        ASSERT_FALSE(joined);
        EXPECT_EQ(std::get_if<RecordingError>(&joined.error()) ? std::get<RecordingError>(joined.error())
                                                               : RecordingError{},
                  c.expected)
            << describeRecordingFailure(joined.error());
        EXPECT_EQ(test::folderEntries(dir / "out"),
                  c.destinationTaken ? std::vector<std::string>{"Recording.mp4"} : std::vector<std::string>{});
        EXPECT_EQ(hashesOf(take.directory), before);
        if (c.destinationTaken) {
            EXPECT_EQ(test::readFile(take.destination), "someone else's");
        }
    }
}

TEST(SegmentJoin, AStoppedJoinIsNotBlamedOnAPart)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{}});
    base::CancelToken cancel;
    cancel.cancel();
    const auto joined = take.joinSegments(dir / "root", test::helperTools(), cancel);
    ASSERT_FALSE(joined);
    EXPECT_TRUE(std::holds_alternative<RecordingServiceError>(joined.error()));
    EXPECT_TRUE(fs::exists(take.directory / "segment-00000.mp4"));
    EXPECT_FALSE(fs::exists(take.destination));
}

TEST(SegmentJoin, AnEmptyTakeHasNoVideo)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {});
    const auto joined = join(take, dir);
    ASSERT_FALSE(joined);
    EXPECT_EQ(codeOf(joined.error()), Code::noVideo);
    EXPECT_TRUE(fs::exists(take.directory / "take.json"));
}

// A recorder killed before a segment's first frame leaves that segment's file empty.
TEST(SegmentJoin, EmptySegmentFilesHoldNothingRecorded)
{
    {
        SCOPED_TRACE("killed right after a resume: the earlier segment is the recording");
        TempDir dir;
        RecordingFiles take = takeOf(dir, {{}});
        const fs::path segment = dir / "copy.mp4";
        fs::copy_file(take.directory / "segment-00000.mp4", segment);
        test::writeFile(take.directory / "segment-00001.mp4", "");
        ASSERT_TRUE(take.writeManifest(2));
        take.startedSegments = 2;
        const auto joined = join(take, dir);
        ASSERT_TRUE(joined) << describeRecordingFailure(joined.error());
        EXPECT_EQ(test::runCommand({"cmp", segment.string(), take.destination.string()}).exitCode, 0);
        EXPECT_FALSE(joined->cleanupDirectory);
        EXPECT_FALSE(fs::exists(take.directory));
    }
    {
        SCOPED_TRACE("killed before the first frame: nothing to publish, nothing touched");
        TempDir dir;
        RecordingFiles take = takeOf(dir, {});
        test::writeFile(take.directory / "segment-00000.mp4", "");
        ASSERT_TRUE(take.writeManifest(1));
        take.startedSegments = 1;
        const auto before = hashesOf(take.directory);
        const auto joined = join(take, dir);
        ASSERT_FALSE(joined);
        EXPECT_EQ(codeOf(joined.error()), Code::noVideo);
        EXPECT_EQ(hashesOf(take.directory), before);
        EXPECT_EQ(test::folderEntries(dir / "out"), std::vector<std::string>{});
    }
}

TEST(SegmentJoin, ATakeHeldByAnotherOwnerIsInUse)
{
    TempDir dir;
    const RecordingFiles take = takeOf(dir, {{}});
    const auto lease = recording_folders::acquireLease(take.directory);
    ASSERT_TRUE(lease);
    const auto joined = join(take, dir);
    ASSERT_FALSE(joined);
    EXPECT_EQ(codeOf(joined.error()), Code::recordingInUse);
    // The owner's own lease lets the join through.
    RecordingFiles owned = take;
    owned.ownership = *lease;
    EXPECT_TRUE(join(owned, dir));
}

} // namespace
} // namespace kestrova::app
