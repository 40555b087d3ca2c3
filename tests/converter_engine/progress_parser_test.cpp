/*
 * Feeds ffmpeg progress text to ProgressParser and checks the snapshots it emits, one per
 * "progress=" line. The text may be split in any way, field values carry over between blocks, and
 * an over-long line is dropped up to its line feed. The parser's buffer and discard flag are
 * inspected directly. ProgressSnapshot::fraction is checked against a table of times and
 * durations.
 */
#include "converter_engine/progress_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::engine {
namespace {

// Two blocks as ffmpeg 5.1 writes them, the second one final.
constexpr std::string_view kTwoBlocks =
    "frame=12\nfps=0.00\nstream_0_0_q=28.0\nbitrate=N/A\ntotal_size=48\n"
    "out_time_us=480000\nout_time_ms=480000\nout_time=00:00:00.480000\n"
    "dup_frames=0\ndrop_frames=0\nspeed=0.95x\nprogress=continue\n"
    "frame=50\nfps=49.50\nstream_0_0_q=-1.0\nbitrate= 125.3kbits/s\ntotal_size=31337\n"
    "out_time_us=2000000\nout_time_ms=2000000\nout_time=00:00:02.000000\n"
    "dup_frames=0\ndrop_frames=0\nspeed=1.98x\nprogress=end\n";

// Feeds the chunks in order to the same parser and joins their snapshots, so any partial line held
// between calls is carried into the next one.
std::vector<ProgressSnapshot> consumeAll(ProgressParser& parser, const std::vector<std::string_view>& chunks)
{
    std::vector<ProgressSnapshot> snapshots;
    for (std::string_view chunk : chunks) {
        for (const ProgressSnapshot& snapshot : parser.consume(chunk))
            snapshots.push_back(snapshot);
    }
    return snapshots;
}

// Uses a fresh parser per text. A count other than one is reported, but a default snapshot is
// returned instead of indexing an empty vector.
ProgressSnapshot only(std::string_view text)
{
    ProgressParser parser;
    const std::vector<ProgressSnapshot> snapshots = parser.consume(text);
    EXPECT_EQ(snapshots.size(), 1u) << text;
    return snapshots.empty() ? ProgressSnapshot{} : snapshots.front();
}

TEST(ProgressParser, OneChunkWithTwoBlocks)
{
    ProgressParser parser;
    const std::vector<ProgressSnapshot> snapshots = parser.consume(kTwoBlocks);
    // Fields are out time in seconds, frame, speed and the end flag. For example, out_time_us
    // 480000 gives 0.48 and speed 0.95x gives 0.95.
    const std::vector<ProgressSnapshot> expected = {
        {0.48, 12, 0.95, false},
        {2.0, 50, 1.98, true},
    };
    EXPECT_EQ(snapshots, expected);
    // The text ends in a line feed, so nothing stays buffered.
    EXPECT_TRUE(parser.buffer.empty());
}

TEST(ProgressParser, EverySplitGivesTheSameSnapshots)
{
    ProgressParser whole;
    const std::vector<ProgressSnapshot> expected = whole.consume(kTwoBlocks);
    ASSERT_EQ(expected.size(), 2u);

    // Every two-way split is tried, including the empty first and last pieces.
    for (std::size_t cut = 0; cut <= kTwoBlocks.size(); ++cut) {
        SCOPED_TRACE(cut);
        ProgressParser parser;
        EXPECT_EQ(consumeAll(parser, {kTwoBlocks.substr(0, cut), kTwoBlocks.substr(cut)}), expected);
    }
    // Three-way splits use strides of 7 and 5 to cover many cut pairs without trying every one.
    for (std::size_t first = 0; first <= kTwoBlocks.size(); first += 7) {
        for (std::size_t second = first; second <= kTwoBlocks.size(); second += 5) {
            ProgressParser parser;
            EXPECT_EQ(consumeAll(parser, {kTwoBlocks.substr(0, first), kTwoBlocks.substr(first, second - first),
                                          kTwoBlocks.substr(second)}),
                      expected)
                << first << ", " << second;
        }
    }
    ProgressParser byteByByte;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < kTwoBlocks.size(); ++i)
        bytes.push_back(kTwoBlocks.substr(i, 1));
    EXPECT_EQ(consumeAll(byteByByte, bytes), expected);
}

TEST(ProgressParser, FieldValues)
{
    struct Case {
        const char* text;
        ProgressSnapshot expected;
    };
    // out_time_ms is read as microseconds too: 2500000 gives 2.5. "00:01:02.5" gives 62.5, and a
    // later time line replaces an earlier one. Overflowing or NaN times are rejected. Speed may
    // have a leading space but not a comma. A frame may have a sign and may reach the int64
    // limits, but not go one past them. A line is trimmed before it is split, and keys are
    // case-sensitive.
    const Case kCases[] = {
        {"out_time_us=1500000\nprogress=continue\n", {1.5, std::nullopt, std::nullopt, false}},
        {"out_time_ms=2500000\nprogress=continue\n", {2.5, std::nullopt, std::nullopt, false}},
        {"out_time=00:01:02.5\nprogress=continue\n", {62.5, std::nullopt, std::nullopt, false}},
        // An unreadable microsecond value clears; an unreadable time text keeps.
        {"out_time_us=1500000\nout_time_us=N/A\nprogress=continue\n", {}},
        {"out_time_us=1500000\nout_time=N/A\nprogress=continue\n", {1.5, std::nullopt, std::nullopt, false}},
        {"out_time=00:00:03\nout_time_us=1000000\nprogress=continue\n", {1.0, std::nullopt, std::nullopt, false}},
        {"out_time_us=1e400\nprogress=continue\n", {}},
        {"out_time_us=nan\nprogress=continue\n", {}},
        {"speed= 1.25x\nprogress=continue\n", {std::nullopt, std::nullopt, 1.25, false}},
        {"speed=N/A\nprogress=continue\n", {}},
        {"speed=x\nprogress=continue\n", {}},
        {"speed=1,5x\nprogress=continue\n", {}},
        {"frame=\nprogress=continue\n", {}},
        {"frame=+12\nprogress=continue\n", {std::nullopt, 12, std::nullopt, false}},
        {"frame=-3\nprogress=continue\n", {std::nullopt, -3, std::nullopt, false}},
        {"frame=12a\nprogress=continue\n", {}},
        {"frame=+-1\nprogress=continue\n", {}},
        {"frame=9223372036854775807\nprogress=continue\n", {std::nullopt, INT64_MAX, std::nullopt, false}},
        {"frame=-9223372036854775808\nprogress=continue\n", {std::nullopt, INT64_MIN, std::nullopt, false}},
        {"frame=9223372036854775808\nprogress=continue\n", {}},
        {"frame=\xd9\xa1\nprogress=continue\n", {}},
        {"  progress=end \t\n", {std::nullopt, std::nullopt, std::nullopt, true}},
        {"progress=ended\n", {}},
        {"progress= end\n", {}}, // the value itself is not trimmed again
        // Lines without "=" and unknown keys change nothing.
        {"frame=7\nframe 8\nFrame=9\nbitrate=1\nprogress=continue\n", {std::nullopt, 7, std::nullopt, false}},
        {"frame=7\n=8\nprogress=continue\n", {std::nullopt, 7, std::nullopt, false}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(only(c.text), c.expected);
    }
}

TEST(ProgressParser, ValuesCarryOverBetweenBlocks)
{
    ProgressParser parser;
    // The second block sets only the speed, so its time and frame come from the first block.
    const std::vector<ProgressSnapshot> snapshots =
        parser.consume("frame=10\nout_time_us=400000\nspeed=1x\nprogress=continue\nspeed=2x\nprogress=end\n");
    const std::vector<ProgressSnapshot> expected = {{0.4, 10, 1.0, false}, {0.4, 10, 2.0, true}};
    EXPECT_EQ(snapshots, expected);
}

TEST(ProgressParser, OversizedLineIsSkippedUpToItsLineFeed)
{
    ProgressParser parser;
    // Past kMaxLineBytes, the partial line is dropped and the discard flag is set. The complete
    // frame=3 line before it has already been applied.
    EXPECT_TRUE(parser.consume("frame=3\n" + std::string(5000, 'a')).empty());
    EXPECT_TRUE(parser.buffer.empty());
    EXPECT_TRUE(parser.discardingOversizedLine);
    // The rest of the long line is dropped, up to and including its line feed.
    EXPECT_TRUE(parser.consume(std::string(3000, 'b')).empty());
    // The "=1" up to the line feed is still the tail of the long line and is discarded. The
    // progress=end line waits for its own line feed.
    EXPECT_TRUE(parser.consume("=1\nprogress=end").empty());
    const std::vector<ProgressSnapshot> snapshots = parser.consume("\nframe=4\nprogress=continue\n");
    const std::vector<ProgressSnapshot> expected = {{std::nullopt, 3, std::nullopt, true},
                                                    {std::nullopt, 4, std::nullopt, false}};
    EXPECT_EQ(snapshots, expected);
    EXPECT_FALSE(parser.discardingOversizedLine);
}

TEST(ProgressParser, LineAtTheLimitIsKept)
{
    ProgressParser parser;
    // A line of exactly kMaxLineBytes is kept, so the limit is inclusive. The trailing spaces are
    // trimmed away, so the frame still reads 5.
    const std::string padded = "frame=5" + std::string(ProgressParser::kMaxLineBytes - 7, ' ');
    ASSERT_EQ(padded.size(), ProgressParser::kMaxLineBytes);
    EXPECT_TRUE(parser.consume(padded).empty());
    EXPECT_FALSE(parser.discardingOversizedLine);
    const std::vector<ProgressSnapshot> snapshots = parser.consume("\nprogress=continue\n");
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].frame, 5);
}

TEST(ProgressSnapshot, Fraction)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> outTime;
        std::optional<double> duration;
        std::optional<double> fraction;
    };
    // The fraction is out time over duration, held to 0..1: 12/10 gives 1.0 and -1/10 gives 0.0. A
    // zero, negative, infinite, NaN or missing duration gives nullopt, as does a missing, infinite
    // or NaN out time.
    const Case kCases[] = {
        {5, 10, 0.5},   {12, 10, 1.0},          {-1, 10, 0.0},          {0, 10, 0.0},
        {5, 0, std::nullopt},   {5, std::nullopt, std::nullopt}, {5, -10, std::nullopt},
        {5, kInf, std::nullopt}, {5, kNaN, std::nullopt},       {std::nullopt, 10, std::nullopt},
        {kInf, 10, std::nullopt}, {kNaN, 10, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.outTime.value_or(-99) << " / " << c.duration.value_or(-99));
        ProgressSnapshot snapshot;
        snapshot.outTimeSeconds = c.outTime;
        EXPECT_EQ(snapshot.fraction(c.duration), c.fraction);
    }
}

} // namespace
} // namespace kestrova::engine
