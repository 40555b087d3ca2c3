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
// gets a new picture or the last one again as the backlog says (or, where the sink asks it, is
// let go), and the encoder takes the queue in order (where the sink asks it, stale frames are
// dropped as it takes input), spending `newCost` seconds on a new picture and `repeatCost` on a
// repeat; from `busyFrom` to `busyUntil` the machine is busy and both cost `busyFactor` times as
// much; from `stallFrom` to `stallUntil` the encoder takes nothing.
struct Take {
    MediaTime longestHeld = MediaTime::make(0, 1);
    int newPictures = 0;
    int newPicturesWhileBusy = 0;
    int newPicturesAfterStall = 0;
    int newPicturesTakenWhileBusy = 0; // reached the encoder
    int letGo = 0;
    int shed = 0;
    std::optional<int> endedAt; // the frame the queue refused, or the encoder counted stalled: the take ends
    // From the first frame captured after the last one the encoder took to the newest captured:
    // what a crash loses. The largest over the take, and over the take but its start and a stall
    // with a second after each.
    double longestLag = 0;
    double longestLagOnceRunning = 0;
};

struct Machine {
    double newCost = 1.0 / 60;
    double repeatCost = 1.0 / 300;
    double busyFactor = 1;
    double busyFrom = 1;
    double busyUntil = 4;
    double stallFrom = 0;
    double stallUntil = 0;
    double startsWritingAt = 0; // the encoder's first output; it takes nothing before
    std::size_t pictureBytes = 1000;
    bool boundsLag = false; // lets frames go and drops stale ones as the backlog says, as the sink does
};

Take record(const Machine& machine, int frames)
{
    using Clock = EncoderBacklog::Clock;
    auto clockAt = [](double seconds) {
        return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    struct Waiting {
        double at;
        bool fresh; // carries a new picture
    };
    EncoderBacklog backlog;
    std::deque<Waiting> queue;
    double encoderFree = machine.startsWritingAt;
    constexpr std::size_t kHead = 64;
    auto bytesOf = [&](const Waiting& frame) { return frame.fresh ? machine.pictureBytes + kHead : kHead; };
    std::optional<double> shownSince; // the frame that gave the encoder its picture
    double firstNotTaken = 0;
    Take take;
    backlog.inputTaken(clockAt(0));
    for (int k = 0; k < frames; ++k) {
        const double now = k / 30.0;
        if (!backlog.encoderWriting() && now >= machine.startsWritingAt)
            backlog.encoderWroteOutput();
        for (;;) {
            if (encoderFree >= machine.stallFrom && encoderFree < machine.stallUntil)
                encoderFree = machine.stallUntil;
            if (queue.empty() || encoderFree > now)
                break;
            while (machine.boundsLag && backlog.shedsOldest()) {
                const Waiting dropped = queue.front();
                queue.pop_front();
                // A repeat after a dropped new picture brings that picture.
                if (dropped.fresh && !queue.front().fresh)
                    queue.front().fresh = true;
                backlog.oldestShed(bytesOf(dropped), shownSince ? std::optional(MediaTime::fromSeconds(*shownSince, 30))
                                                                : std::nullopt);
                ++take.shed;
            }
            const Waiting taken = queue.front();
            queue.pop_front();
            backlog.sent(bytesOf(taken), true);
            backlog.inputTaken(clockAt(encoderFree));
            firstNotTaken = taken.at + 1.0 / 30;
            if (taken.fresh)
                shownSince = taken.at;
            const bool busy = encoderFree >= machine.busyFrom && encoderFree < machine.busyUntil;
            take.newPicturesTakenWhileBusy += taken.fresh && busy;
            encoderFree += (taken.fresh ? machine.newCost : machine.repeatCost) * (busy ? machine.busyFactor : 1);
        }
        if (queue.empty())
            backlog.inputTaken(clockAt(now));
        encoderFree = std::max(encoderFree, now);
        if (!backlog.acceptsMore(machine.pictureBytes + kHead) || backlog.stalled(clockAt(now))) {
            take.endedAt = k;
            break;
        }
        if (machine.boundsLag && k > 0 && backlog.letsGo(at30(k))) {
            backlog.frameLetGo(at30(k));
            backlog.pictureQueued(at30(k), false);
            ++take.letGo;
        } else {
            const bool fresh = k == 0 || backlog.takesNewPicture(machine.pictureBytes + kHead, at30(k));
            backlog.queued(fresh ? machine.pictureBytes + kHead : kHead, at30(k));
            backlog.pictureQueued(at30(k), fresh);
            queue.push_back({now, fresh});
            take.newPictures += fresh;
            take.newPicturesWhileBusy += fresh && now >= machine.busyFrom && now < machine.busyUntil;
            take.newPicturesAfterStall += fresh && machine.stallUntil > 0 && now >= machine.stallUntil;
        }
        const double lag = now - firstNotTaken;
        take.longestLag = std::max(take.longestLag, lag);
        if (now >= machine.startsWritingAt + 1 && (now < machine.stallFrom || now >= machine.stallUntil + 1))
            take.longestLagOnceRunning = std::max(take.longestLagOnceRunning, lag);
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

// On a machine busy for six seconds, an encoder too slow for a new picture every frame, or even
// for a repeat every frame, falls behind the screen by about a second of video at most (what
// the frame it works on costs it besides), which is all a crash of the app loses, as its encoder
// finishes what it was given: beyond that the newest frames are let go, and what an encoder slow
// to start left waiting loses its oldest frames, until it has caught up. New pictures keep
// reaching it, at least one a second, and the take goes on. Given repeats alone, such an encoder
// fell further behind for as long as the machine stayed busy. An encoder that takes nothing for
// two seconds holds what waits that long and the take goes on: the stall costs pictures, and a
// second after its end the encoder is no more than about a second behind and takes new pictures.
TEST(EncoderBacklog, TheEncodersLagBehindTheScreenStaysWithinASecond)
{
    struct Case {
        const char* name;
        double busyFactor;
        double stallFor = 0;
        double startsWritingAt = 0;
        std::size_t pictureBytes = 1000;
    };
    const Case cases[] = {
        {"just behind", 2.4},
        {"far behind", 5},
        {"too slow for repeats", 10},
        {"far too slow for repeats", 30},
        {"1080p, two seconds' start, too slow for repeats", 10, 0, 2.0, kFrame},
        {"stops for two seconds", 1, 2},
        {"stops for two seconds while busy", 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.busyFactor = c.busyFactor;
        machine.busyUntil = 7;
        machine.startsWritingAt = c.startsWritingAt;
        machine.pictureBytes = c.pictureBytes;
        machine.boundsLag = true;
        if (c.stallFor > 0) {
            machine.stallFrom = 3;
            machine.stallUntil = 3 + c.stallFor;
        }
        const Take take = record(machine, 300);
        EXPECT_FALSE(take.endedAt) << "ended at frame " << take.endedAt.value_or(-1);
        // The longest lag, the frame the encoder works on, and the frame just captured.
        const double lagBound = EncoderBacklog::longestLag().seconds() + machine.newCost * c.busyFactor + 1.0 / 30 + 1e-9;
        EXPECT_LE(take.longestLagOnceRunning, lagBound) << take.longestLag;
        EXPECT_GE(take.newPicturesTakenWhileBusy, 6);
        if (c.stallFor > 0) {
            EXPECT_GE(take.longestLag, c.stallFor - 0.1);
            EXPECT_GT(take.letGo, 0);
            EXPECT_GE(take.newPicturesAfterStall, 3 * 4);
        } else if (c.startsWritingAt == 0) {
            EXPECT_LE(take.longestLag, lagBound);
        } else {
            EXPECT_GT(take.shed, 0);
        }
        if (c.busyFactor == 2.4) {
            EXPECT_EQ(take.letGo + take.shed, 0);
        }
    }
}

// The video waiting for the encoder runs from the oldest frame it has not taken through the
// frames let go since the newest queued one: a stopped encoder's lag grows with every frame,
// queued or not; once it has taken everything queued, the frames let go wait no more and the
// next frame is queued again.
TEST(EncoderBacklog, FramesLetGoCountAsWaitingUntilTheEncoderHasTakenTheQueue)
{
    EncoderBacklog backlog;
    backlog.encoderWroteOutput();
    int k = 0;
    for (; !backlog.letsGo(at30(k)); ++k)
        backlog.queued(1000, at30(k));
    EXPECT_EQ(k, 31);
    EXPECT_EQ(backlog.lagAt(at30(k)), at30(31));
    for (; k < 60; ++k)
        backlog.frameLetGo(at30(k));
    EXPECT_EQ(backlog.queuedVideo(), at30(59));
    EXPECT_EQ(backlog.peakQueuedVideo(), at30(59));
    EXPECT_EQ(backlog.bytes(), 31u * 1000);
    // A gap in capture among the frames let go counts as any gap does.
    backlog.frameLetGo(at30(59) + MediaTime::make(3, 1));
    EXPECT_EQ(backlog.queuedVideo(), at30(59) + EncoderBacklog::longestCountedGap());
    const MediaTime after = at30(59) + MediaTime::make(3, 1) + at30(1);
    EXPECT_TRUE(backlog.letsGo(after));
    for (int n = 0; n < 30; ++n)
        backlog.sent(1000, true);
    EXPECT_TRUE(backlog.letsGo(after));
    backlog.sent(1000, true);
    EXPECT_EQ(backlog.queuedVideo(), MediaTime::make(0, 1));
    EXPECT_EQ(backlog.lagAt(after), MediaTime::make(0, 1));
    EXPECT_FALSE(backlog.letsGo(after));
    backlog.queued(1000, after);
    EXPECT_EQ(backlog.queuedVideo(), MediaTime::make(0, 1));
    EXPECT_EQ(backlog.lagAt(after + at30(1)), at30(1));

    // A start's queue is never cut short while the encoder has read nothing, however long it
    // waits. Once it has read a frame, later frames are let go past a second, though it writes
    // nothing yet; once it writes, the frames more than a second older than the newest are
    // dropped too; their time waits until the encoder takes a frame, and the picture it showed
    // before is held through them.
    EncoderBacklog starting;
    for (k = 0; k < 90; ++k)
        starting.queued(1000, at30(k));
    EXPECT_FALSE(starting.letsGo(at30(90)));
    EXPECT_FALSE(starting.shedsOldest());
    starting.encoderReadFrame();
    EXPECT_TRUE(starting.letsGo(at30(90)));
    EXPECT_FALSE(starting.shedsOldest());
    starting.encoderWroteOutput();
    EXPECT_TRUE(starting.letsGo(at30(90)));
    int shed = 0;
    for (; starting.shedsOldest() && shed < 100; ++shed)
        starting.oldestShed(1000, at30(0));
    EXPECT_EQ(shed, 59);
    EXPECT_EQ(starting.bytes(), 31u * 1000);
    EXPECT_EQ(starting.queuedVideo(), at30(89));
    EXPECT_EQ(starting.longestHeldPicture(), at30(59));
    starting.sent(1000, true);
    EXPECT_EQ(starting.queuedVideo(), at30(29));
    // Frames let go count towards the newest: the oldest queued one goes too, never the newest.
    starting.frameLetGo(at30(95));
    EXPECT_TRUE(starting.shedsOldest());
    for (shed = 0; starting.shedsOldest() && shed < 100; ++shed)
        starting.oldestShed(1000, std::nullopt);
    EXPECT_EQ(shed, 5);
    EXPECT_EQ(starting.bytes(), 25u * 1000);
    EncoderBacklog single;
    single.encoderWroteOutput();
    single.queued(1000, at30(0));
    single.frameLetGo(at30(60));
    EXPECT_FALSE(single.shedsOldest());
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
