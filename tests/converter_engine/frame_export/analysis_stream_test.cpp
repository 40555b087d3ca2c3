/*
 * Tests AnalysisStream by feeding it showinfo log lines and raw grayscale grid bytes from two
 * threads, the way a runner's standard error and standard output readers would, then calling
 * finish for the time base, grid size and selected frames. The helpers build matching line and
 * chunk sequences, and feed lets either pipe run to its end first. Cases cover pairing in either
 * order, grids split across chunks, mismatched or missing frames, a stalled log ended by the
 * watchdog or a cancel, and a large prelude with no records.
 */
#include "converter_engine/frame_export/analysis_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

namespace kestrova::engine {
namespace {

// One byte per pixel: the grid is 8 × 6 = 48 bytes, matching the "fmt:gray" and "s:8x6" that
// recordLine writes.
constexpr int kWidth = 8;
constexpr int kHeight = 6;
constexpr std::size_t kGridBytes = kWidth * kHeight;

std::string configLine()
{
    // The time base given here is what finish reports back as timeBase.
    return "[Parsed_showinfo_0 @ 0x5580] config in time_base: 1/25, frame_rate: 25/1";
}

// ffmpeg 5.1's frame line: no duration fields.
std::string recordLine(int n)
{
    // The frame number is padded to four columns and reused as pts, so pts counts in the 1/25 time
    // base.
    const std::string number = std::to_string(n);
    // pts_time has one decimal: for n = 37 that is 37 / 25 = 1 and 37 % 25 * 4 / 10 = 4, giving
    // "1.4".
    return "[Parsed_showinfo_0 @ 0x5580] n:" + std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number
        + " pts:" + number + " pts_time:" + std::to_string(n / 25) + "." + std::to_string(n % 25 * 4 / 10)
        + " pos: 48 fmt:gray sar:1/1 s:" + std::to_string(kWidth) + "x" + std::to_string(kHeight)
        + " i:P iskey:1 type:I checksum:5E179893 plane_checksum:[E8BA3246] mean:[121] stdev:[56.9]";
}

// A picture that changes completely every tenth frame.
std::string grid(int n)
{
    // Frames 0–9 are all 20, frames 10–19 all 200, and so on, so the picture flips at 10, 20 and
    // 30.
    return std::string(kGridBytes, static_cast<char>(n / 10 % 2 ? 200 : 20));
}

// One argument sets both the no-progress and the prelude timeouts, so a short value makes either
// watchdog fire quickly.
AnalysisStream::Configuration configuration(double timeout = 5)
{
    AnalysisStream::Configuration c;
    c.maxFrames = 24;
    c.window = 2;
    c.noProgressTimeout = timeout;
    c.preludeTimeout = timeout;
    return c;
}

struct Feeders {
    std::vector<std::string> lines; // standard error, then its end
    std::vector<std::string> chunks; // standard output, then its end
};

// One config line comes first, then a record and a grid for each frame; a non-empty extraBytes
// adds a last chunk that no record accounts for.
Feeders frames(int count, std::string extraBytes = {})
{
    Feeders f;
    f.lines.push_back(configLine());
    for (int n = 0; n < count; ++n) {
        f.lines.push_back(recordLine(n));
        f.chunks.push_back(grid(n));
    }
    if (!extraBytes.empty())
        f.chunks.push_back(extraBytes);
    return f;
}

// Two feeder threads as the runner's two pipe readers; `stderrFirst` lets one pipe run to its
// end before the other starts.
void feed(AnalysisStream& stream, const Feeders& f, bool stderrFirst)
{
    // The latch holds back the second pipe until the first has finished feeding.
    std::latch firstDone(1);
    auto writeErr = [&] {
        if (!stderrFirst)
            firstDone.wait();
        for (const auto& line : f.lines)
            stream.receiveLine(line);
        if (stderrFirst)
            firstDone.count_down(); // finishLog waits for the grids, so release the other first
        stream.finishLog();
    };
    auto writeOut = [&] {
        if (stderrFirst)
            firstDone.wait();
        for (const auto& chunk : f.chunks)
            stream.receiveOutput(chunk);
        stream.finishOutput();
        if (!stderrFirst)
            firstDone.count_down();
    };
    // The jthreads join at the end of scope, so feed returns only after both pipes have ended.
    std::jthread err(writeErr);
    std::jthread out(writeOut);
}

TEST(AnalysisStream, PairsWhicheverPipeComesFirst)
{
    struct Case {
        const char* name;
        Feeders feeders;
        bool stderrFirst;
        std::optional<std::string_view> failure;
    };
    // The first chunk holds all of grid 0 plus 5 bytes of grid 1, and the second chunk holds the
    // other 43, so the stream has to rebuild grid 1 across the chunk boundary.
    std::string split = grid(0) + grid(1).substr(0, 5);
    Feeders bytesSplitAcrossChunks = frames(2);
    bytesSplitAcrossChunks.chunks = {split, grid(1).substr(5)};
    // No lines and no chunks at all: the log ends before any frame or output.
    Feeders noRecords;
    Feeders recordsWithoutGrids = frames(3);
    // Three records but only two grids.
    recordsWithoutGrids.chunks.pop_back();
    Feeders bytesWithoutRecords;
    // One grid's worth of bytes with no config line and no record.
    bytesWithoutRecords.chunks = {grid(0)};
    const Case cases[] = {
        {"grids first", frames(40), false, std::nullopt},
        {"records first", frames(40), true, std::nullopt},
        {"a grid split across chunks", bytesSplitAcrossChunks, false, std::nullopt},
        {"well over 1,024 frames", frames(2100), false, std::nullopt},
        {"one extra byte, grids first", frames(40, "x"), false, kFramesDidNotMatchText},
        {"one extra byte, records first", frames(40, "x"), true, kFramesDidNotMatchText},
        {"a record without its grid", recordsWithoutGrids, false, kFramesDidNotMatchText},
        {"no frame decoded", noRecords, true, kNoFramesDecodedText},
        {"output but never a record", bytesWithoutRecords, false, kFramesDidNotMatchText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> progress;
        auto config = configuration();
        // An indeterminate report is stored as -1, which would break the sortedness and
        // lower-bound checks.
        config.onProgress = [&](std::optional<double> fraction) { progress.push_back(fraction.value_or(-1)); };
        AnalysisStream stream(config);
        int aborted = 0;
        stream.setAbort([&] { ++aborted; });
        feed(stream, c.feeders, c.stderrFirst);
        auto finished = stream.finish(std::nullopt, true);
        if (c.failure) {
            EXPECT_EQ(stream.failureMessage(), std::string(*c.failure));
            // Only a log that ended before any frame or output leaves the word to ffmpeg.
            EXPECT_EQ(stream.decodedNothing(), *c.failure == kNoFramesDecodedText);
            EXPECT_EQ(finished, std::unexpected(std::string(*c.failure)));
            // Every failing case must call the abort callback exactly once.
            EXPECT_EQ(aborted, 1);
            continue;
        }
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(aborted, 0);
        // The split case pairs its 2 frames from 2 chunks; every other case pairs one frame per
        // record, which is the line count minus the config line, e.g. 40 for frames(40).
        EXPECT_EQ(stream.processed(), std::int64_t(c.feeders.chunks.size() == 2 ? 2 : c.feeders.lines.size() - 1));
        EXPECT_EQ(finished->timeBase, "1/25");
        EXPECT_EQ(finished->gridWidth, kWidth);
        EXPECT_EQ(finished->gridHeight, kHeight);
        ASSERT_FALSE(finished->selection.frames.empty());
        EXPECT_EQ(finished->selection.frames.front().frame.n, 0);
        // Progress rises within the analysis half only.
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::ranges::is_sorted(progress));
        EXPECT_GE(progress.front(), 0.0);
        EXPECT_LE(progress.back(), 0.5);
    }
}

TEST(AnalysisStream, PictureChangesBecomeCandidates)
{
    AnalysisStream stream(configuration());
    feed(stream, frames(40), false);
    auto finished = stream.finish(std::nullopt, true);
    ASSERT_TRUE(finished) << finished.error();
    std::vector<std::int64_t> kept;
    for (const auto& selected : finished->selection.frames)
        kept.push_back(selected.frame.n);
    // Each change lands on its first new frame (or the frame that settles it).
    for (int change : {10, 20, 30}) {
        SCOPED_TRACE(change);
        // A change counts as found if some kept frame lies within the 8 frames starting at it.
        EXPECT_TRUE(std::ranges::any_of(kept, [&](std::int64_t n) { return n >= change && n <= change + 8; }));
    }
}

// The output thread blocks once 256 grids wait for records; without a pair for the timeout the
// stream fails and stops ffmpeg; a cancellation instead releases it without a message.
TEST(AnalysisStream, AStalledLogBlocksTheWriterUntilTheWatchdogOrACancel)
{
    // The watchdog run uses 0.3 s; the cancel run uses 30 s so that the watchdog cannot fire
    // before stop.
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "watchdog");
        AnalysisStream stream(configuration(cancelled ? 30 : 0.3));
        std::atomic<int> written = 0;
        std::atomic<int> writtenAtAbort = -1;
        stream.setAbort([&] { writtenAtAbort = written.load(); });
        std::latch releaseLog(1);
        std::latch recordIn(1);
        std::jthread err([&] {
            stream.receiveLine(configLine());
            stream.receiveLine(recordLine(0));
            recordIn.count_down();
            releaseLog.wait(); // the log stalls
            stream.finishLog();
        });
        std::jthread out([&] {
            recordIn.wait(); // the grid size is known
            // Only record 0 ever arrives, so only grid 0 can pair and the rest pile up until the
            // writer blocks.
            for (int n = 0; n < 300; ++n) {
                stream.receiveOutput(grid(n));
                ++written;
            }
            stream.finishOutput();
        });
        if (cancelled) {
            while (written < 256)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the writer reach its wait
            EXPECT_EQ(written, 256);
            // stop is called while the writer is blocked; the checks below expect no failure
            // message and no abort.
            stream.stop();
        }
        // The writer is joined before the log is released, so the writer can only have been freed
        // by the watchdog or by stop, never by the log ending.
        out.join();
        releaseLog.count_down();
        err.join();
        if (cancelled) {
            EXPECT_EQ(stream.failureMessage(), std::nullopt);
            EXPECT_EQ(writtenAtAbort, -1);
        } else {
            EXPECT_EQ(stream.failureMessage(), std::string(kNoPairingProgressText));
            EXPECT_EQ(writtenAtAbort, 256); // the 257th grid waited
        }
        // Only record 0 paired with a grid in both runs.
        EXPECT_EQ(stream.processed(), 1);
    }
}

TEST(AnalysisStream, ABigPreludeWithoutRecordsWaitsThenFails)
{
    AnalysisStream stream(configuration(0.3));
    std::atomic<std::size_t> written = 0;
    std::atomic<std::size_t> writtenAtAbort = 0;
    stream.setAbort([&] { writtenAtAbort = written.load(); });
    // Twenty 1 MiB chunks go out while standard error never produces a single line.
    const std::string chunk(1024 * 1024, '\x10');
    std::latch releaseLog(1);
    std::jthread err([&] {
        // The log stays open until all output has been written, so the prelude limit and its
        // timeout, not the log's end, decide the outcome.
        releaseLog.wait();
        stream.finishLog();
    });
    std::jthread out([&] {
        for (int i = 0; i < 20; ++i) {
            stream.receiveOutput(chunk);
            written += chunk.size();
        }
        stream.finishOutput();
    });
    out.join();
    releaseLog.count_down();
    err.join();
    EXPECT_EQ(stream.failureMessage(), std::string(kNoFrameLinesText));
    EXPECT_EQ(writtenAtAbort, 15u * 1024 * 1024); // the sixteenth MiB reached the limit and waited
}

} // namespace
} // namespace kestrova::engine
