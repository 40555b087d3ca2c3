#include "Kestrova/recording/writer/encoder_backlog.h"
#include "Kestrova/recording/writer/encoder_output_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

constexpr std::size_t kFrame = 3'110'464; // a 1080p I420 frame and its block head
constexpr std::size_t kMiB = 1024 * 1024;

MediaTime at30(int k) { return MediaTime::make(k, 30); }

// `frames` frames at 30 fps queued, then the oldest `sent` of them gone into the pipe.
EncoderBacklog backlogOf(int frames, int sent, std::size_t frameBytes, bool encoderWriting)
{
    EncoderBacklog backlog;
    if (encoderWriting)
        backlog.encoderWroteOutput();
    for (int k = 0; k < frames; ++k)
        backlog.queued(frameBytes, at30(k));
    for (int k = 0; k < sent; ++k)
        backlog.sent(frameBytes, true);
    return backlog;
}

// Memory is all that limits the queue: however much video waits, while the encoder starts or
// once it writes, a further chunk may join until the bytes reach the ceiling. A stalled encoder
// is found by its taking nothing, not by how much waits for it.
TEST(EncoderBacklog, TakesMoreUntilTheCeilingHoweverMuchVideoWaits)
{
    struct Case {
        const char* name;
        int frames;
        int sent;
        std::size_t frameBytes;
        bool encoderWriting;
        bool acceptsMore;
    };
    const Case cases[] = {
        {"empty", 0, 0, kFrame, true, true},
        {"writing, 1.97 s waiting", 60, 0, 1000, true, true},
        {"writing, 2 s waiting", 61, 0, 1000, true, true},
        {"writing, 10 s waiting", 301, 0, 1000, true, true},
        {"starting, 3 s waiting", 91, 0, 1000, false, true},
        {"starting, just under the ceiling", 42, 0, kFrame, false, true},
        {"starting, at the ceiling", 43, 0, kFrame, false, false},
        {"writing, at the ceiling", 43, 0, kFrame, true, false},
        {"starting, drained below the ceiling", 43, 2, kFrame, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncoderBacklog backlog = backlogOf(c.frames, c.sent, c.frameBytes, c.encoderWriting);
        EXPECT_EQ(backlog.acceptsMore(c.frameBytes), c.acceptsMore);
        EXPECT_EQ(backlog.bytes(), static_cast<std::size_t>(c.frames - c.sent) * c.frameBytes);
    }
}

// Three seconds waited while the encoder started. It works them off faster than real time and
// is never behind meanwhile; once it stalls, it is behind when half a second more waits than the
// least it held.
TEST(EncoderBacklog, AStartsBacklogIsWorkedOffBeforeItCountsAgainstTheEncoder)
{
    EncoderBacklog backlog;
    int k = 0;
    for (; k < 90; ++k)
        backlog.queued(1000, at30(k));
    EXPECT_FALSE(backlog.isBehind(1000));
    backlog.encoderWroteOutput();
    for (; k < 150; ++k) {
        backlog.queued(1000, at30(k));
        backlog.sent(1000, true);
        backlog.sent(1000, true);
        EXPECT_FALSE(backlog.isBehind(1000)) << k;
    }
    EXPECT_EQ(backlog.queuedVideo(), at30(29));
    while (!backlog.isBehind(1000) && k < 1000)
        backlog.queued(1000, at30(k++));
    EXPECT_EQ(backlog.queuedVideo(), at30(44));
}

// After a gap in capture (the app itself was stopped, or its capture starved) the frames on
// either side of it wait together, but the gap is no work for the encoder: it counts as a
// quarter second at most, so the frames after it keep their pictures and the queue takes them.
TEST(EncoderBacklog, AGapInCaptureIsNotEncoderBacklog)
{
    struct Case {
        const char* name;
        MediaTime gap;
        MediaTime counted;
    };
    const Case cases[] = {
        {"a tenth of a second", MediaTime::make(1, 10), MediaTime::make(1, 10)},
        {"a second and a half", MediaTime::make(3, 2), MediaTime::make(1, 4)},
        {"two and a half seconds", MediaTime::make(5, 2), MediaTime::make(1, 4)},
        {"ten seconds", MediaTime::make(10, 1), MediaTime::make(1, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three frames wait for a stopped pipe; the capture goes on after the gap.
        EncoderBacklog backlog;
        backlog.encoderWroteOutput();
        for (int k = 0; k < 3; ++k)
            backlog.queued(1000, at30(k));
        for (int k = 0; k < 3; ++k)
            backlog.queued(1000, at30(2) + c.gap + at30(k));
        EXPECT_EQ(backlog.queuedVideo(), at30(4) + c.counted);
        EXPECT_FALSE(backlog.isBehind(1000));
        EXPECT_EQ(backlog.pictureSpacing(), MediaTime::make(0, 1));
        EXPECT_TRUE(backlog.acceptsMore(1000));
        // The frames before the gap leave: what waits is what came after it.
        for (int k = 0; k < 3; ++k)
            backlog.sent(1000, true);
        EXPECT_EQ(backlog.queuedVideo(), at30(2));
    }
}

// Behind (a new picture is replaced by the last one) once it writes and half a second more video
// waits than the least since, a start's backlog counting as the least; and whenever the queue
// could not take the picture and one more besides the reserve, however long the video. A start
// keeps every picture until then, past half the ceiling too.
TEST(EncoderBacklog, IsBehindOnceHalfASecondMoreWaitsWhileWriting)
{
    struct Case {
        const char* name;
        int frames;
        int sent;
        std::size_t frameBytes;
        bool encoderWriting;
        bool behind;
    };
    const Case cases[] = {
        {"writing, 0.47 s waiting", 15, 0, 1000, true, false},
        {"writing, 0.5 s waiting", 16, 0, 1000, true, true},
        {"writing, caught up again", 31, 16, 1000, true, false},
        {"starting, 3 s waiting", 91, 0, 1000, false, false},
        {"starting, past half the ceiling", 22, 0, kFrame, false, false},
        {"starting, room for two pictures and the reserve", 38, 0, kFrame, false, false},
        {"starting, no room for two pictures and the reserve", 39, 0, kFrame, false, true},
        {"starting, drained to room again", 39, 1, kFrame, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backlogOf(c.frames, c.sent, c.frameBytes, c.encoderWriting).isBehind(c.frameBytes), c.behind);
    }
    EncoderBacklog started;
    int k = 0;
    for (; k < 90; ++k)
        started.queued(1000, at30(k));
    started.encoderWroteOutput();
    for (; k < 104; ++k)
        started.queued(1000, at30(k));
    EXPECT_FALSE(started.isBehind(1000));
    started.queued(1000, at30(k));
    EXPECT_TRUE(started.isBehind(1000));

    // A start's backlog of whole 1080p frames at the edge of the ceiling: behind until it has
    // room for two pictures and the reserve, even once the encoder writes and the video waiting
    // shrinks.
    EncoderBacklog large;
    for (k = 0; k < 40; ++k)
        large.queued(kFrame, at30(k));
    EXPECT_TRUE(large.isBehind(kFrame));
    large.encoderWroteOutput();
    large.sent(kFrame, true);
    EXPECT_TRUE(large.isBehind(kFrame));
    large.sent(kFrame, true);
    EXPECT_FALSE(large.isBehind(kFrame));
}

// A take at 30 fps fed to a fake encoder through the backlog as the sink feeds it: each frame
// gets a new picture or the last one again as the backlog says, and the encoder takes the queue
// in order, spending `newCost` seconds on a new picture and `repeatCost` on a repeat; from
// `busyFrom` to `busyUntil` the machine is busy and both cost `busyFactor` times as much.
struct Take {
    MediaTime longestHeld = MediaTime::make(0, 1);
    int newPictures = 0;
    int newPicturesWhileBusy = 0;
    std::optional<int> endedAt; // the frame the queue refused: the take ends
};

struct Machine {
    double newCost = 1.0 / 60;
    double repeatCost = 1.0 / 300;
    double busyFactor = 1;
    double busyFrom = 1;
    double busyUntil = 4;
    double startsWritingAt = 0; // the encoder's first output; it takes nothing before
    std::size_t pictureBytes = 1000;
};

Take record(const Machine& machine, int frames)
{
    EncoderBacklog backlog;
    std::deque<bool> queue; // whether each waiting frame carries a new picture
    double encoderFree = machine.startsWritingAt;
    constexpr std::size_t kHead = 64;
    Take take;
    for (int k = 0; k < frames; ++k) {
        const double now = k / 30.0;
        if (!backlog.encoderWriting() && now >= machine.startsWritingAt)
            backlog.encoderWroteOutput();
        while (!queue.empty() && encoderFree <= now) {
            const bool fresh = queue.front();
            queue.pop_front();
            backlog.sent(fresh ? machine.pictureBytes + kHead : kHead, true);
            const bool busy = encoderFree >= machine.busyFrom && encoderFree < machine.busyUntil;
            encoderFree += (fresh ? machine.newCost : machine.repeatCost) * (busy ? machine.busyFactor : 1);
        }
        encoderFree = std::max(encoderFree, now);
        if (!backlog.acceptsMore(machine.pictureBytes + kHead)) {
            take.endedAt = k;
            break;
        }
        const bool fresh = k == 0 || backlog.takesNewPicture(machine.pictureBytes + kHead, at30(k));
        backlog.queued(fresh ? machine.pictureBytes + kHead : kHead, at30(k));
        backlog.pictureQueued(at30(k), fresh);
        queue.push_back(fresh);
        take.newPictures += fresh;
        take.newPicturesWhileBusy += fresh && now >= machine.busyFrom && now < machine.busyUntil;
    }
    take.longestHeld = backlog.longestHeldPicture();
    return take;
}

// An encoder that falls behind for three seconds (a new picture costs it more than a frame's
// time, a repeat far less) is given fewer new pictures, never none for long: no picture stands
// for more than a quarter second and a bit, and the take goes on. Holding the last picture
// until it has caught up froze such takes for about a second at a time. One too slow even for
// repeats for a while goes on too: what waits for it grows, and it works that off afterwards.
TEST(EncoderBacklog, AnEncoderFallingBehindGetsFewerNewPicturesNotNone)
{
    struct Case {
        const char* name;
        double busyFactor;
        double startsWritingAt = 0;
        std::size_t pictureBytes = 1000;
    };
    const Case cases[] = {
        {"keeps up", 1},
        {"just behind", 2.4},
        {"far behind", 5},
        {"even repeats too slow for a while", 30},
        {"1080p, a second's start, far behind", 5, 1.0, kFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.busyFactor = c.busyFactor;
        machine.startsWritingAt = c.startsWritingAt;
        machine.pictureBytes = c.pictureBytes;
        const Take take = record(machine, 180);
        EXPECT_FALSE(take.endedAt) << "ended at frame " << take.endedAt.value_or(-1);
        EXPECT_LE(take.longestHeld, MediaTime::make(8, 30)) << take.longestHeld.seconds() << " s";
        // Never fewer than about four new pictures a second.
        EXPECT_GE(take.newPicturesWhileBusy, 3 * 3);
        if (c.busyFactor == 1) {
            EXPECT_EQ(take.newPictures, 180);
        }
    }
}

// The encoder starts late and 1080p pictures meanwhile fill the queue to its ceiling: the frames
// after that show the last picture until the encoder has taken enough, more than a second: what
// the take must own up to. A start within the ceiling repeats nothing: every picture stands for
// its own frame only.
TEST(EncoderBacklog, ARepeatOverASecondIsKeptForTheTakesNotice)
{
    struct Case {
        const char* name;
        double startsWritingAt;
        bool overASecond;
    };
    const Case cases[] = {{"starts in a second", 1.0, false}, {"starts after three", 3.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.pictureBytes = kFrame;
        machine.startsWritingAt = c.startsWritingAt;
        const Take take = record(machine, 180);
        EXPECT_FALSE(take.endedAt);
        EXPECT_EQ(take.longestHeld > EncoderBacklog::longestFairHold(), c.overASecond) << take.longestHeld.seconds();
        if (!c.overASecond) {
            EXPECT_EQ(take.longestHeld, at30(1));
        }
    }
}

// How long the segment shows one picture: from a frame given its own picture to the next one,
// whether the frames between were given it again or never came (a gap in capture: the app was
// stopped, or its capture starved).
TEST(EncoderBacklog, APictureIsHeldThroughItsRepeatsAndThroughGapsInCapture)
{
    struct Frame {
        int k; // at k/30 s
        bool newPicture;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        MediaTime held;
    };
    const Case cases[] = {
        {"every frame its own picture", {{0, true}, {1, true}, {2, true}}, at30(1)},
        {"two repeats, then a new picture", {{0, true}, {1, true}, {2, false}, {3, false}, {4, true}, {5, true}}, at30(3)},
        {"repeats to the last frame so far", {{0, true}, {1, false}, {2, false}}, at30(2)},
        {"a gap of a second and a half", {{0, true}, {1, true}, {46, true}, {47, true}}, at30(45)},
        {"repeats, then a gap", {{0, true}, {1, false}, {20, true}}, at30(20)},
        {"a gap, then repeats", {{0, true}, {20, false}, {40, false}, {41, true}}, at30(41)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderBacklog backlog;
        for (const Frame& frame : c.frames)
            backlog.pictureQueued(at30(frame.k), frame.newPicture);
        EXPECT_EQ(backlog.longestHeldPicture(), c.held) << backlog.longestHeldPicture().seconds();
    }
}

TEST(EncoderBacklog, CountsQueuedVideoFromTheOldestFrameStillWaiting)
{
    EncoderBacklog backlog;
    backlog.encoderWroteOutput();
    backlog.queued(100, std::nullopt); // a stream head
    for (int k = 0; k < 45; ++k) {
        backlog.queued(1000, at30(k));
        backlog.queued(200, std::nullopt); // sound between the frames
    }
    EXPECT_EQ(backlog.queuedVideo(), at30(44));
    backlog.sent(100, false);
    backlog.sent(1000, true);
    backlog.sent(200, false);
    EXPECT_EQ(backlog.queuedVideo(), at30(43));
    EXPECT_EQ(backlog.peakQueuedVideo(), at30(44));
    EXPECT_EQ(backlog.bytes(), 44u * 1200);

    // A broken pipe drops everything.
    backlog.clear();
    EXPECT_EQ(backlog.bytes(), 0u);
    EXPECT_EQ(backlog.queuedVideo(), MediaTime::make(0, 1));
    EXPECT_TRUE(backlog.acceptsMore(128 * kMiB));
    EXPECT_FALSE(backlog.acceptsMore(128 * kMiB + 1));
}

// Stalled only while input waits and the encoder has taken none of it for the stall limit; each
// time it takes input, or has taken all there was, the count begins again.
TEST(EncoderBacklog, StallsOnlyWhenItTakesNothingForSecondsWhileInputWaits)
{
    using namespace std::chrono_literals;
    using Clock = EncoderBacklog::Clock;
    const Clock::time_point start{};
    EXPECT_GE(EncoderBacklog::kStallLimit, 5s);
    EXPECT_LE(EncoderBacklog::kStallLimit, 10s);
    struct Case {
        const char* name;
        bool inputWaits;
        Clock::duration since;
        bool stalled;
    };
    const Case cases[] = {
        {"input waits, just under the limit", true, EncoderBacklog::kStallLimit - 1ms, false},
        {"input waits, the limit", true, EncoderBacklog::kStallLimit, true},
        {"nothing waits, a minute", false, 60s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderBacklog backlog;
        backlog.encoderWroteOutput();
        backlog.inputTaken(start);
        if (c.inputWaits)
            backlog.queued(1000, at30(0));
        EXPECT_EQ(backlog.stalled(start + c.since), c.stalled);
    }
    EncoderBacklog backlog;
    backlog.inputTaken(start);
    backlog.queued(1000, at30(0));
    backlog.queued(1000, at30(1));
    backlog.sent(1000, true);
    backlog.inputTaken(start + 5s);
    EXPECT_FALSE(backlog.stalled(start + 5s + EncoderBacklog::kStallLimit - 1ms));
    EXPECT_TRUE(backlog.stalled(start + 5s + EncoderBacklog::kStallLimit));
    // Never stalled before the encoder was started.
    EncoderBacklog unstarted;
    unstarted.queued(1000, at30(0));
    EXPECT_FALSE(unstarted.stalled(start + 60s));
}

TEST(EncoderOutputWatch, SeesOutputOnceTheProgressTimePassesZero)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool sawOutput;
    };
    const std::string starting = "frame=   20 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \r";
    const std::string writing = "frame=   42 fps= 42 q=29.0 size=       0kB time=00:00:00.60 bitrate=   0.6kbits/s speed=0.596x    \r";
    const Case cases[] = {
        {"banner and a first progress line", {"Input #0, matroska,webm, from 'pipe:0':\n", starting}, false},
        {"time past zero", {starting, writing}, true},
        {"split anywhere", {writing.substr(0, 50), writing.substr(50, 3), writing.substr(53)}, true},
        {"one byte at a time", {}, true},
        {"not yet ended", {writing.substr(0, writing.size() - 1)}, false},
        {"no time", {"frame=    1 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A speed=N/A    \r"}, false},
        {"before zero", {"frame=    2 fps=0.0 q=0.0 size=       0kB time=-00:00:00.03 bitrate=N/A\r"}, false},
        {"not a progress line", {"  creation_time=00:00:05.00 \n"}, false},
        {"the closing line", {"frame=  300 fps= 40 q=-1.0 Lsize=     369kB time=00:00:09.90 bitrate= 305.6kbits/s\n"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderOutputWatch watch;
        std::vector<std::string> chunks = c.chunks;
        if (chunks.empty())
            for (char b : writing)
                chunks.emplace_back(1, b);
        bool reported = false;
        for (const auto& chunk : chunks)
            reported = watch.feed(chunk);
        EXPECT_EQ(reported, c.sawOutput);
        EXPECT_EQ(watch.sawOutput(), c.sawOutput);
    }
}

} // namespace
} // namespace kestrova::app
