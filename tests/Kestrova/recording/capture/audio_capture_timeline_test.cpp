// Placing captured sound on the pictures' clock, fed by a simulated sound server: it captures
// 10 ms blocks on time, hands each over 5 ms later unless the app is held, and may lose samples;
// asked every half second, it reports when the frame at its write position was captured, give
// or take its jitter, and the report reaches the app with the next block.
#include "Kestrova/recording/capture/audio_capture_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kestrova::app {
namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kBlock = 480;

MediaTime at(double seconds)
{
    return MediaTime::fromSeconds(seconds, 1000000000);
}

struct Case {
    const char* name;
    double holdSeconds = 0;  // the app reads nothing from 1 s on for this long, then all at once
    double lostSeconds = 0;  // the server drops this much sound 2 s into the take
    double jitterSeconds = 0; // the reported latency is off by this much, alternately up and down
    int gaps = 0;             // holes the sound should have
    double worstOffset = 0.006; // how far a delivery may sit from when it was captured (first arrival 5 ms late)
};

const Case kCases[] = {
    {.name = "steady"},
    {.name = "app held 1.5 s", .holdSeconds = 1.5},
    {.name = "app held 3 s", .holdSeconds = 3.0},
    {.name = "jittery timing reports", .jitterSeconds = 0.02, .worstOffset = 0.021},
    {.name = "app held 3 s with jittery reports", .holdSeconds = 3.0, .jitterSeconds = 0.02, .worstOffset = 0.021},
    {.name = "server lost 0.3 s", .lostSeconds = 0.3, .gaps = 1},
    {.name = "server lost 0.3 s while the app was held", .holdSeconds = 3.0, .lostSeconds = 0.3, .gaps = 1},
    // Below what jitter could explain: it stays continuous, a little early.
    {.name = "server lost 30 ms", .lostSeconds = 0.03, .worstOffset = 0.031},
};

struct Placed {
    double start;    // as placed
    double captured; // when its first sample was really captured
    double seconds;
};

// Six seconds of sound through the timeline, one 10 ms block a delivery.
std::vector<Placed> run(const Case& c)
{
    const double holdStart = 1.0, holdEnd = holdStart + c.holdSeconds, lossAt = 2.0;
    auto capturedAt = [&](std::int64_t frame) {
        const double t = double(frame) / kRate;
        return t + (t >= lossAt ? c.lostSeconds : 0.0);
    };
    auto writtenBy = [&](double t) {
        const double seconds = t < lossAt ? t : std::max(lossAt, t - c.lostSeconds);
        return static_cast<std::int64_t>(seconds * kRate);
    };
    AudioCaptureTimeline timeline(kRate);
    std::optional<AudioCaptureTimeline::Report> report, answer;
    std::optional<double> asked;
    std::vector<Placed> placed;
    double lastArrival = 0;
    for (std::int64_t frame = 0; frame < 6 * kRate; frame += kBlock) {
        // Its last sample was captured one sample before this.
        const double captureEnd = capturedAt(frame + kBlock - 1) + 1.0 / kRate;
        const double ready = captureEnd + 0.005;
        // While the app is held the server keeps the blocks; they arrive together after it.
        double arrival = ready >= holdStart && ready < holdEnd ? holdEnd : ready;
        arrival = std::max(arrival, lastArrival + 0.0001);
        lastArrival = arrival;
        report = answer ? answer : report;
        if (!asked || arrival - *asked >= 0.5) {
            asked = arrival;
            const std::int64_t written = writtenBy(arrival);
            const double jitter = (placed.size() % 2 ? 1 : -1) * c.jitterSeconds;
            answer = AudioCaptureTimeline::Report{written, at(capturedAt(written) + jitter)};
        }
        const MediaTime start = timeline.place(kBlock, frame + kBlock, at(arrival), report);
        placed.push_back({start.seconds(), capturedAt(frame), double(kBlock) / kRate});
    }
    return placed;
}

TEST(AudioCaptureTimeline, SoundStaysWhereItWasCapturedAndHolesOnlyWhereSamplesWereLost)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Placed> placed = run(c);
        int gaps = 0;
        double worst = 0;
        // A loss shows only in the next report after it, and cannot say where in the held
        // sound it fell: until then the sound may sit where the loss would put it.
        const double settlingFrom = c.holdSeconds > 0 ? 1.0 : 2.0, settledAt = 2.0 + c.lostSeconds + 0.6;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const bool settling = c.lostSeconds > 0 && placed[i].captured >= settlingFrom && placed[i].captured < settledAt;
            if (!settling) worst = std::max(worst, std::abs(placed[i].start - placed[i].captured));
            if (i == 0) continue;
            const double hole = placed[i].start - (placed[i - 1].start + placed[i - 1].seconds);
            EXPECT_GE(hole, -1e-9) << "overlaps the sound before it at " << placed[i].captured << " s";
            if (hole > 1e-9) {
                ++gaps;
                EXPECT_NEAR(hole, c.lostSeconds, c.jitterSeconds + 0.006);
            }
        }
        EXPECT_EQ(gaps, c.gaps);
        EXPECT_LE(worst, c.worstOffset);
        // The sound lasts as long as it was captured for.
        const double span = placed.back().start + placed.back().seconds - placed.front().start;
        EXPECT_NEAR(span, 6.0 + (c.gaps ? c.lostSeconds : 0.0), c.worstOffset + 0.001);
    }
}

TEST(AudioCaptureTimeline, AReportNeverPlacesSoundAfterItArrived)
{
    AudioCaptureTimeline timeline(kRate);
    EXPECT_EQ(timeline.place(kBlock, kBlock, at(10.0), std::nullopt), at(9.99));
    // A report claiming the next block was captured a second after it arrived.
    const AudioCaptureTimeline::Report wrong{kBlock, at(11.0)};
    EXPECT_EQ(timeline.place(kBlock, 2 * kBlock, at(10.2), wrong), at(10.19));
    EXPECT_EQ(timeline.place(kBlock, 3 * kBlock, at(10.21), std::nullopt), at(10.2));
}

} // namespace
} // namespace kestrova::app
