// take.json written and read back, the values that are refused, the reader's refusal of
// links and oversized files, and segment lists with gaps and large numbers.
#include "Kestrova/recording/takes/recording_files.h"
#include "Kestrova/recording/takes/segment_names.h"
#include "Kestrova/recording/takes/take_manifest.h"
#include "Kestrova/recording/takes/take_segments.h"

#include "tests/Kestrova/recording/takes/takes_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <random>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using Code = RecordingError::Code;
using test::TempDir;

// Writes a manifest with every optional field set, checks its text and file mode, then opens it
// and reads each field back.
TEST(TakeManifest, RoundTripsWithEscapedSlashesThroughAPrivateFile)
{
    TempDir dir;
    RecordingFiles take = makePrivateTake(dir.path(), "Screen Recording.mp4");
    take.framesPerSecond = 60;
    take.expectedAudioTrackCount = 2;
    take.legacyDirectory = dir / "old take";
    // The identity is checked below by its volume UUID, inode (77) and birth nanoseconds (5).
    take.destinationIdentity = recording_folders::DestinationIdentity{"UUID-1", std::nullopt, 77, 1700000000, 5};
    take.showsStillPicture = true;
    ASSERT_TRUE(take.writeManifest(3));

    const std::string text = test::readFile(take.directory / "take.json");
    // Slashes in paths are written as \/ and the JSON is compact, with no space after a colon or a
    // comma.
    EXPECT_NE(text.find("\\/out\\/Screen Recording.mp4"), std::string::npos) << text;
    EXPECT_EQ(text.find(": "), std::string::npos) << text;
    EXPECT_EQ(text.find(", "), std::string::npos) << text;
    // No string value begins with an unescaped slash.
    EXPECT_EQ(text.find("\"/"), std::string::npos);
    struct stat status{};
    ASSERT_EQ(::stat((take.directory / "take.json").c_str(), &status), 0);
    // The permission bits are exactly 0600: read and write for the owner only.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Only the manifest is left: no temporary file beside it.
    EXPECT_EQ(test::folderEntries(take.directory), std::vector<std::string>{"take.json"});

    const auto opened = RecordingFiles::open(take.directory);
    ASSERT_TRUE(opened) << describeRecordingFailure(opened.error());
    EXPECT_EQ(opened->destination, take.destination);
    EXPECT_EQ(opened->framesPerSecond, 60);
    EXPECT_EQ(opened->startedSegments, 3);
    EXPECT_EQ(opened->expectedAudioTrackCount, 2);
    EXPECT_EQ(opened->legacyDirectory, take.legacyDirectory);
    EXPECT_TRUE(opened->isPrivate);
    // Ownership is not stored in the manifest, so a freshly opened take holds no lease.
    EXPECT_FALSE(opened->ownership);
    ASSERT_TRUE(opened->destinationIdentity);
    EXPECT_EQ(opened->destinationIdentity->volumeUUID, "UUID-1");
    EXPECT_EQ(opened->destinationIdentity->inode, 77u);
    EXPECT_EQ(opened->destinationIdentity->birthNanoseconds, 5);
    EXPECT_TRUE(opened->showsStillPicture);

    // A rewrite replaces the count and nothing else.
    ASSERT_TRUE(take.writeManifest(4));
    EXPECT_EQ(RecordingFiles::open(take.directory)->startedSegments, 4);
}

// One manifest text to open and the error code it must give, or none when it must open.
struct OpenCase {
    const char* name;
    std::string json; // "DEST" stands for the take's destination path
    std::optional<Code> code;
};

TEST(TakeManifest, OpeningRefusesWhatTheWriterNeverWrites)
{
    // A minimal version-2 manifest; DEST is swapped for the take's own destination, so
    // destinationPath and filename agree.
    const std::string good = R"("version":2,"destinationPath":"DEST","filename":"Recording.mp4")";
    // Version 3, names that are hidden, a bare .mp4, carry a slash or an upper-case extension, and
    // a version-2 destination that is missing, relative or ends in another name are noVideo;
    // out-of-range values (25 fps, a negative count, 3 or -1 audio tracks) are
    // incompatibleSegments; JSON nulls count as absent and an unknown key is ignored.
    const OpenCase cases[] = {
        {"version 2", "{" + good + "}", std::nullopt},
        {"version 3", R"({"version":3,"destinationPath":"DEST","filename":"Recording.mp4"})", Code::noVideo},
        {"name .mp4", R"({"version":1,"filename":".mp4"})", Code::noVideo},
        {"name a/b.mp4", R"({"version":1,"filename":"a/b.mp4"})", Code::noVideo},
        {"hidden name", R"({"version":1,"filename":".hidden.mp4"})", Code::noVideo},
        {"upper-case extension", R"({"version":1,"filename":"Recording.MP4"})", Code::noVideo},
        {"fps 25", "{" + good + R"(,"framesPerSecond":25})", Code::incompatibleSegments},
        {"count -1", "{" + good + R"(,"startedSegments":-1})", Code::incompatibleSegments},
        {"audio tracks 3", "{" + good + R"(,"expectedAudioTrackCount":3})", Code::incompatibleSegments},
        {"audio tracks -1", "{" + good + R"(,"expectedAudioTrackCount":-1})", Code::incompatibleSegments},
        {"no destination", R"({"version":2,"filename":"Recording.mp4"})", Code::noVideo},
        {"relative destination", R"({"version":2,"destinationPath":"out/Recording.mp4","filename":"Recording.mp4"})",
         Code::noVideo},
        {"other last component", R"({"version":2,"destinationPath":"/tmp/Other.mp4","filename":"Recording.mp4"})",
         Code::noVideo},
        {"nulls are absent", "{" + good + R"(,"framesPerSecond":null,"expectedAudioTrackCount":null,"x":[1]})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const RecordingFiles take = makePrivateTake(dir.path());
        std::string json = c.json;
        // Only the first DEST is replaced, and no case holds more than one.
        if (const auto at = json.find("DEST"); at != std::string::npos)
            json.replace(at, 4, take.destination.string());
        test::writeFile(take.directory / "take.json", json);
        const auto opened = RecordingFiles::open(take.directory);
        if (c.code) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(codeOf(opened.error()), c.code);
        } else {
            ASSERT_TRUE(opened) << describeRecordingFailure(opened.error());
            // Defaults when keys are absent or null: 30 fps, no started segments, no expected
            // audio count and no still picture.
            EXPECT_EQ(opened->framesPerSecond, 30);
            EXPECT_EQ(opened->startedSegments, 0);
            EXPECT_FALSE(opened->expectedAudioTrackCount);
            EXPECT_FALSE(opened->showsStillPicture);
        }
    }
}

// decodeManifest fails on a missing version or filename, a string version, a fractional frame
// rate, an incomplete identity, a number for a boolean, a non-object, truncated JSON and empty
// text.
TEST(TakeManifest, DecodingFailsOnMissingKeysAndWrongTypes)
{
    const char* bad[] = {R"({"filename":"a.mp4"})", R"({"version":2})", R"({"version":"2","filename":"a.mp4"})",
                         R"({"version":2,"filename":"a.mp4","framesPerSecond":30.5})",
                         R"({"version":2,"filename":"a.mp4","destinationIdentity":{"device":1}})",
                         R"({"version":2,"filename":"a.mp4","showsStillPicture":1})",
                         R"([1])", "{", ""};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeManifest(text));
    }
}

// A version-1 take is not private: its recording is the filename beside the take folder, and the
// destinationPath it holds is not used.
TEST(TakeManifest, AnOlderTakeOpensWithItsRecordingBesideTheFolder)
{
    TempDir dir;
    fs::create_directory(dir / "Old Take");
    test::writeFile(dir / "Old Take" / "take.json",
                    R"({"version":1,"filename":"Old.mp4","destinationPath":"\/elsewhere\/x.mp4","startedSegments":2})");
    const auto opened = RecordingFiles::open(dir / "Old Take");
    ASSERT_TRUE(opened) << describeRecordingFailure(opened.error());
    EXPECT_FALSE(opened->isPrivate);
    EXPECT_EQ(opened->destination, dir / "Old.mp4");
    EXPECT_EQ(opened->startedSegments, 2);
}

TEST(ManifestReading, RefusesLinksFoldersAndOversizedFilesButReadsTheLimitWhole)
{
    TempDir dir;
    const RecordingFiles take = makePrivateTake(dir.path());
    const fs::path manifest = take.directory / "take.json";

    // Missing: the open call's own error.
    auto read = RecordingFiles::readManifestData(take.directory);
    ASSERT_FALSE(read);
    EXPECT_EQ(errnoOf(read.error()), ENOENT);

    // 65536 bytes is the limit and is read whole; one byte more is refused as noVideo, by the
    // reader and by open alike.
    test::writeFile(manifest, std::string(65536, ' '));
    read = RecordingFiles::readManifestData(take.directory);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 65536u);

    test::writeFile(manifest, std::string(65537, ' '));
    read = RecordingFiles::readManifestData(take.directory);
    ASSERT_FALSE(read);
    EXPECT_EQ(codeOf(read.error()), Code::noVideo);
    EXPECT_EQ(codeOf(RecordingFiles::open(take.directory).error()), Code::noVideo);

    fs::remove(manifest);
    test::writeFile(dir / "elsewhere.json", R"({"version":1,"filename":"a.mp4"})");
    // A symlink in the manifest's place is refused even though it points at a valid manifest.
    fs::create_symlink(dir / "elsewhere.json", manifest);
    EXPECT_EQ(codeOf(RecordingFiles::readManifestData(take.directory).error()), Code::noVideo);
    EXPECT_EQ(codeOf(RecordingFiles::open(take.directory).error()), Code::noVideo);

    fs::remove(manifest);
    // So is a folder with the manifest's name.
    fs::create_directory(manifest);
    EXPECT_EQ(codeOf(RecordingFiles::readManifestData(take.directory).error()), Code::noVideo);

    // Reaching the take folder through a directory symlink is refused too.
    fs::create_directory_symlink(take.directory, dir / "linked take");
    EXPECT_EQ(codeOf(RecordingFiles::readManifestData(dir / "linked take").error()), Code::noVideo);
}

// segmentName pads to five digits and grows past them; canonicalSegmentNumber accepts a name only
// in that exact form, so extra or missing zeros, a sign, a space, other letter case or a suffix
// all fail.
TEST(SegmentNames, AreCanonicalOnlyInTheirOneForm)
{
    EXPECT_EQ(segmentName(0), "segment-00000.mp4");
    EXPECT_EQ(segmentName(123456), "segment-123456.mp4");
    EXPECT_EQ(canonicalSegmentNumber("segment-00007.mp4"), 7);
    EXPECT_EQ(canonicalSegmentNumber("segment-100000.mp4"), 100000);
    for (const char* name : {"segment-7.mp4", "segment-000007.mp4", "segment-+0007.mp4", "Segment-00007.mp4",
                             "segment-.mp4", "segment-00007.MP4", "segment- 0007.mp4", "segment-00007.mp4.tmp"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(canonicalSegmentNumber(name));
    }
}

// isCompleteSegmentList sorts the list in place by number: 100001 shuffled names end with 99999
// and then 100000, where text order would put segment-100000.mp4 before segment-99999.mp4 because
// '1' sorts before '9'.
TEST(SegmentList, OrdersByNumberSoTheSixthDigitComesLast)
{
    std::vector<std::pair<std::int64_t, std::string>> segments;
    for (std::int64_t k = 0; k <= 100000; ++k)
        segments.emplace_back(k, segmentName(k));
    std::shuffle(segments.begin(), segments.end(), std::mt19937(7));
    // A count of 100001 matches the names 0 through 100000.
    ASSERT_TRUE(isCompleteSegmentList(segments, 100001));
    EXPECT_EQ(segments[99999].second, "segment-99999.mp4");
    EXPECT_EQ(segments[100000].second, "segment-100000.mp4");
}

// listed is how many paths a successful listing must return.
struct ListCase {
    const char* name;
    std::vector<std::string> files;
    std::int64_t started;
    std::optional<Code> code;
    std::size_t listed = 0;
};

TEST(SegmentList, ListsCompleteTakesAndRefusesGapsAndShortOnes)
{
    // A gap or a missing segment 0 fails whatever the count; more files than counted are listed,
    // fewer are missingSegments; names not in canonical form are ignored, and an empty folder with
    // a count of 0 lists nothing.
    const ListCase cases[] = {
        {"gap", {"segment-00000.mp4", "segment-00001.mp4", "segment-00003.mp4"}, 0, Code::missingSegments},
        {"one more than counted", {"segment-00000.mp4", "segment-00001.mp4", "segment-00002.mp4"}, 2, {}, 3},
        {"fewer than counted", {"segment-00000.mp4", "segment-00001.mp4", "segment-00002.mp4"}, 4,
         Code::missingSegments},
        {"no segment 0", {"segment-00001.mp4"}, 0, Code::missingSegments},
        {"others ignored", {"segment-1.mp4", "joined-X.mp4", "segment-00000.mp4", ".hidden"}, 1, {}, 1},
        {"empty", {}, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RecordingFiles take = makePrivateTake(dir.path());
        take.startedSegments = c.started;
        // The files hold just x: the listing goes by names, not contents.
        for (const auto& file : c.files)
            test::writeFile(take.directory / file, "x");
        const auto listed = take.segmentURLs();
        if (c.code) {
            ASSERT_FALSE(listed);
            EXPECT_EQ(codeOf(listed.error()), c.code);
            continue;
        }
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), c.listed);
        // Paths come back in number order, each the take folder joined with segmentName.
        for (std::size_t k = 0; k < listed->size(); ++k)
            EXPECT_EQ((*listed)[k], take.directory / segmentName(static_cast<std::int64_t>(k)));
    }
}

// A segment name on a folder or a symlink is noVideo rather than being skipped like the
// non-canonical names.
TEST(SegmentList, ASegmentNameOnAFolderOrLinkIsNoVideo)
{
    TempDir dir;
    RecordingFiles take = makePrivateTake(dir.path());
    fs::create_directory(take.directory / "segment-00000.mp4");
    EXPECT_EQ(codeOf(take.segmentURLs().error()), Code::noVideo);
    fs::remove(take.directory / "segment-00000.mp4");
    test::writeFile(dir / "real.mp4", "x");
    fs::create_symlink(dir / "real.mp4", take.directory / "segment-00000.mp4");
    EXPECT_EQ(codeOf(take.segmentURLs().error()), Code::noVideo);
}

} // namespace
} // namespace kestrova::app
