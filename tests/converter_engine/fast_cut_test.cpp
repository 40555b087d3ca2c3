/*
 * Checks the fast-cut Plan, which pairs a requested range with the wider range that will actually
 * be cut, against its whole-file test, added-time figures, text summaries, stream-copy ffmpeg
 * arguments and JSON round trip. It also checks that each Failure message maps back to its value,
 * and that SourceStamp::read records a file's resolved path, size and nanosecond modification
 * time, so a later change to the source can be noticed. Every plan comes from planOf with the same
 * fixed source stamp, so plan equality and the summaries depend only on the times a test passes
 * in.
 */
#include "converter_engine/fast_cut.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::engine::FastCut {
namespace {

// Sets only the five times; tracks and chapter counts keep their defaults, which trackSummary
// reports as "first video and optional audio" and "no extra tracks; 0 chapters".
Plan planOf(double requestedStart, double requestedEnd, double start, double end, double videoDuration)
{
    Plan plan;
    plan.source = {"/media/in.mp4", 1000, FileTime(std::chrono::seconds(1'700'000'000))};
    plan.requestedStart = requestedStart;
    plan.requestedEnd = requestedEnd;
    plan.start = start;
    plan.end = end;
    plan.videoDuration = videoDuration;
    return plan;
}

TEST(FastCutPlan, WidenedToWholeFile)
{
    struct Case {
        const char* name;
        Plan plan;
        bool widened;
    };
    // The cases show a tolerance of about a microsecond on both ends: the plan must reach 0 and
    // the video's end within it, and at least one side must have moved by more than it. Moving
    // 0.0000005 s at the start alone is not a widening, and an end 2 µs short of 60 is not whole.
    const Case cases[] = {
        {"start moved to 0", planOf(5, 60, 0, 60, 60), true},
        {"nothing added beyond the tolerance", planOf(0.0000005, 60, 0, 60, 60), false},
        {"end within a microsecond of the video's end", planOf(5, 50, 0, 59.9999995, 60), true},
        {"end two microseconds short", planOf(5, 50, 0, 59.999998, 60), false},
        {"start not at 0", planOf(5, 60, 2, 60, 60), false},
        {"only the end widened", planOf(0, 55, 0, 60, 60), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.plan.widenedToWholeFile(), c.widened);
    }
}

TEST(FastCutPlan, AddedTimeIsNeverNegative)
{
    // Both planned edges lie 0.4 µs inside the request, so the raw differences are slightly
    // negative; they clamp to 0.0 and print as 0.000 rather than -0.000.
    Plan plan = planOf(10, 20, 10.0000004, 19.9999996, 60);
    EXPECT_EQ(plan.addedBefore(), 0.0);
    EXPECT_EQ(plan.addedAfter(), 0.0);
    EXPECT_EQ(plan.selectionSummary(),
              "Selected 10.000–20.000 s · planned 10.000–20.000 s. Adds 0.000 s before and 0.000 s after.");
}

TEST(FastCutPlan, SelectionSummary)
{
    EXPECT_EQ(planOf(12.5, 20, 10, 22, 60).selectionSummary(),
              "Selected 12.500–20.000 s · planned 10.000–22.000 s. Adds 2.500 s before and 2.000 s after.");
    // Three-decimal rounding: 3700.12345 prints as 3700.123, and the added time after is 3702 −
    // 3700.12345 = 1.87655, shown as 1.877; the start difference is 1.0004, shown as 1.000.
    EXPECT_EQ(planOf(3661.0004, 3700.12345, 3660, 3702, 4000).selectionSummary(),
              "Selected 3661.000–3700.123 s · planned 3660.000–3702.000 s. Adds 1.000 s before and 1.877 s after.");
}

TEST(FastCutPlan, TrackSummary)
{
    Plan plan = planOf(0, 10, 0, 10, 10);
    EXPECT_EQ(plan.trackSummary(),
              "Keeps: first video and optional audio. Omits: no extra tracks; 0 chapters. Audio uses whole packets.");

    // Track numbers print one-based (index 0 becomes "track 1"); each track lists its codec, then
    // the fifth field, then the fourth, and absent fields are left out, so the data track prints
    // with no codec at all.
    plan.retainedTracks = {{0, "video", "h264", std::nullopt, std::nullopt, false},
                           {1, "audio", "aac", "Stereo", "eng", false}};
    plan.omittedTracks = {{2, "subtitle", "mov_text", std::nullopt, "fra", false},
                          {3, "data", std::nullopt, std::nullopt, std::nullopt, false}};
    plan.omittedChapters = 4;
    EXPECT_EQ(plan.trackSummary(),
              "Keeps: video track 1 · h264; audio track 2 · aac · eng · Stereo. "
              "Omits: subtitle track 3 · mov_text · fra; data track 4; 4 chapters. Audio uses whole packets.");
}

TEST(FastCutPlan, StreamCopyArguments)
{
    Plan plan = planOf(12, 22, 0, 0, 60); // the cut's own start and end are passed separately
    const std::vector<std::string> withoutAudio{
        "-y", "-nostdin", "-v", "error", "-ss", "10.000000", "-i", "/media/in.mp4", "-t", "12.500000", "-map",
        "0:V:0", "-c", "copy", "-bsf:v", "noise=amount=0:drop='lt(pts*tb,0)+gte(pts*tb,12.500000-0.000001)'",
        "-map_metadata", "0", "-map_chapters", "-1", "-avoid_negative_ts", "disabled", "-movflags", "+faststart",
        "-progress", "pipe:1", "/out/.converting-0A1B2C3D-in-cut.mp4"};
    // Stream copy seeks to the start passed here (10) and limits the length to 22.5 − 10 = 12.5.
    // The noise filter drops video packets before 0 and from 12.5 minus one microsecond on.
    // Chapters are dropped and negative timestamps are left alone.
    EXPECT_EQ(plan.ffmpegArguments("/media/in.mp4", "/out/.converting-0A1B2C3D-in-cut.mp4", false, 10, 22.5),
              withoutAudio);

    // With audio the only change in the head is a second "-map 0:a:0" before "-c copy".
    auto withAudio = plan.ffmpegArguments("/media/in.mp4", "/out/x.mp4", true, 0, 1.25);
    const std::vector<std::string> head{"-y", "-nostdin", "-v", "error", "-ss", "0.000000", "-i", "/media/in.mp4",
                                        "-t", "1.250000", "-map", "0:V:0", "-map", "0:a:0", "-c", "copy"};
    ASSERT_GE(withAudio.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(withAudio.begin(), withAudio.begin() + head.size()), head);
}

TEST(FastCutPlan, RelativePathsBecomeAbsolute)
{
    // A relative input beginning with "-" or an output containing "concat:" could be read by
    // ffmpeg as an option or a protocol; both come back as absolute paths that keep the name at
    // the end. Index 7 is the input path, right after "-i".
    auto args = planOf(0, 1, 0, 1, 1).ffmpegArguments("-in.mp4", "concat:out.mp4", false, 0, 1);
    EXPECT_EQ(args[7].front(), '/');
    EXPECT_EQ(args.back().front(), '/');
    EXPECT_TRUE(args[7].ends_with("/-in.mp4"));
    EXPECT_TRUE(args.back().ends_with("/concat:out.mp4"));
}

TEST(FastCutPlan, JsonKeepsEveryFieldInOrder)
{
    Plan plan = planOf(12.5, 20, 10, 22, 60.04);
    // The extra nanoseconds prove that the modification time is stored as a whole count of
    // nanoseconds and is not rounded to seconds.
    plan.source.modified += std::chrono::nanoseconds(123456789);
    plan.retainedTracks = {{0, "video", "h264", std::nullopt, "und", false}};
    plan.omittedTracks = {{1, "video", "mjpeg", std::nullopt, std::nullopt, true}};
    plan.omittedChapters = 2;
    auto json = plan.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "requestedStart", "requestedEnd", "start", "end",
                                              "videoDuration", "retainedTracks", "omittedTracks",
                                              "omittedChapters"}));
    EXPECT_EQ(json["source"].dump(), R"({"path":"/media/in.mp4","bytes":1000,"modified":1700000000123456789})");
    // The round trip goes through text, so the doubles, optional track fields and the nanosecond
    // stamp must all survive dump and parse to compare equal.
    EXPECT_EQ(Plan::fromJson(nlohmann::ordered_json::parse(json.dump())), plan);

    // Each required key, whether it is missing or holds a string instead of its own type, makes
    // fromJson return an empty result and not a partial plan.
    for (const char* key : {"source", "requestedEnd", "retainedTracks", "omittedChapters"}) {
        SCOPED_TRACE(key);
        auto broken = json;
        broken.erase(key);
        EXPECT_FALSE(Plan::fromJson(broken));
        broken[key] = "text";
        EXPECT_FALSE(Plan::fromJson(broken));
    }
}

TEST(FastCutFailure, MessagesRoundTripExactly)
{
    for (auto failure : {Failure::unsupported, Failure::range, Failure::boundary, Failure::changed}) {
        EXPECT_FALSE(message(failure).empty());
        EXPECT_EQ(failureFromMessage(message(failure)), failure);
        // Matching is exact: a single trailing space already fails to parse.
        EXPECT_FALSE(failureFromMessage(std::string(message(failure)) + " "));
    }
    EXPECT_EQ(message(Failure::range), "Fast cut needs a nonempty range within the video's length.");
}

class SourceStampTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(SourceStampTest, TracksSizeModificationAndLinks)
{
    auto file = dir / "in.mp4";
    test::writeFile(file, "0123456789");
    auto first = SourceStamp::read(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->bytes, 10);
    // Reading an unchanged file again gives an equal stamp, so equality is how a change is
    // detected.
    EXPECT_EQ(SourceStamp::read(file), first);

    std::filesystem::create_symlink(file, dir / "link.mp4");
    auto viaLink = SourceStamp::read(dir / "link.mp4");
    ASSERT_TRUE(viaLink.has_value());
    // The path is resolved through the symlink, so a stamp read through the link equals the
    // target's path.
    EXPECT_EQ(viaLink->path, first->path);
    EXPECT_TRUE(first->path.ends_with("/in.mp4"));

    // UTIME_OMIT leaves the access time alone; only the modification time is set, to 1'600'000'000
    // s plus 5 ns.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto touched = SourceStamp::read(file);
    ASSERT_TRUE(touched.has_value());
    EXPECT_NE(touched, first);
    EXPECT_EQ(touched->modified, FileTime(std::chrono::seconds(1'600'000'000) + std::chrono::nanoseconds(5)));

    test::writeFile(file, "01234567890");
    // The mtime is set back to the same value after the rewrite, so only the size (11 bytes
    // against 10) can make this stamp differ.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto grown = SourceStamp::read(file);
    ASSERT_TRUE(grown.has_value());
    EXPECT_NE(grown, touched);
    EXPECT_EQ(grown->bytes, 11);
}

TEST_F(SourceStampTest, MissingFileAndFolder)
{
    auto missing = SourceStamp::read(dir / "gone.mp4");
    ASSERT_FALSE(missing.has_value());
    // A missing path comes back as a system error carrying errno ENOENT.
    ASSERT_TRUE(std::holds_alternative<base::SysError>(missing.error()));
    EXPECT_EQ(std::get<base::SysError>(missing.error()).code, ENOENT);

    auto folder = SourceStamp::read(dir.path());
    ASSERT_FALSE(folder.has_value());
    // A directory is not a system error; it is reported as Failure::changed.
    EXPECT_EQ(folder.error(), SourceStamp::Error(Failure::changed));
}

} // namespace
} // namespace kestrova::engine::FastCut
