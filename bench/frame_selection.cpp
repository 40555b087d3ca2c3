// Cost of the frame export's change selector per analysed frame (320 × 180 grids, one core) and
// of cutting 10,000 and 100,000 candidates to a budget of 1000.
// Goals: more than 20,000 frames/s; pruning under 100 ms and under 1.5 s.
#include "bench/bench_measure.h"
#include "converter_engine/frame_export/frame_selector.h"
#include "converter_engine/frame_export/selection_pruning.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kestrova::engine;

using kestrova::bench::secondsSince;

namespace {

constexpr std::int64_t kWidth = 320;
constexpr std::int64_t kHeight = 180;

// A noisy grey picture with a bright block at `offset`: consecutive offsets give motion.
FrameGrid picture(std::mt19937& random, std::int64_t offset, int noise)
{
    std::vector<std::uint8_t> cells(kWidth * kHeight);
    for (std::int64_t y = 0; y < kHeight; ++y) {
        for (std::int64_t x = 0; x < kWidth; ++x) {
            int value = 90 + int(random() % (noise + 1));
            if (x >= offset % (kWidth - 40) && x < offset % (kWidth - 40) + 40 && y >= 60 && y < 120)
                value = 230;
            cells[std::size_t(y * kWidth + x)] = std::uint8_t(value);
        }
    }
    return FrameGrid(std::move(cells));
}

struct SelectorRun {
    double framesPerSecond = 0;
    std::int64_t candidates = 0;
};

// `moving`: the block moves every frame (a change that never settles: three grid passes per
// frame and an activity sample every 2 s); otherwise the picture holds with sensor noise.
SelectorRun runSelector(std::int64_t frameCount, bool moving)
{
    std::mt19937 random(11);
    std::vector<FrameGrid> pictures;
    for (int i = 0; i < 64; ++i)
        pictures.push_back(picture(random, moving ? i * 4 : 0, 8));
    FrameSelector selector(FrameAnalysisSettings::defaults(), FrameSelectionMode::changes, 1000, 192 << 20);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t n = 0; n < frameCount; ++n) {
        const ShowinfoParser::Frame frame{n, n * 1001, double(n) * 1001 / 30000, 1001.0 / 30000, kWidth, kHeight};
        if (!selector.add(pictures[std::size_t(n % 64)], frame)) {
            std::fprintf(stderr, "selector failed at frame %lld\n", static_cast<long long>(n));
            std::exit(1);
        }
    }
    const double windowEnd = double(frameCount) * 1001 / 30000;
    auto result = std::move(selector).finish(frameCount, false, windowEnd);
    const double seconds = secondsSince(start);
    if (!result) {
        std::fprintf(stderr, "finishing failed\n");
        std::exit(1);
    }
    return {double(frameCount) / seconds, result->candidates};
}

// Candidates of all tiers, 0.1 s apart, with 160 × 90 thumbnails drawn from a shared pool
// (grids are shared buffers, so 100,000 candidates need not hold 1.4 GB).
double runPruning(std::int64_t count)
{
    std::mt19937 random(5);
    std::vector<FrameGrid> pool;
    for (int i = 0; i < 512; ++i) {
        std::vector<std::uint8_t> cells(160 * 90);
        for (auto& cell : cells)
            cell = std::uint8_t(random());
        pool.emplace_back(std::move(cells));
    }
    const FrameManifest::Reason reasons[] = {FrameManifest::Reason::change, FrameManifest::Reason::activity,
                                             FrameManifest::Reason::transient, FrameManifest::Reason::unsettled};
    std::vector<FrameSelector::Candidate> candidates;
    std::vector<std::int64_t> tiers;
    std::vector<double> times;
    for (std::int64_t i = 0; i < count; ++i) {
        const FrameManifest::Reason reason = i == 0             ? FrameManifest::Reason::first
                                             : i == count - 1 ? FrameManifest::Reason::last
                                                              : reasons[random() % 4];
        const double time = double(i) * 0.1;
        candidates.push_back({ShowinfoParser::Frame{i, i, time, 0.1, 160, 90}, reason, std::int64_t(random() % 5000),
                              pool[random() % pool.size()], std::nullopt});
        tiers.push_back(FrameSelector::tier(reason));
        times.push_back(time);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<bool> keep = pruneToBudget(tiers, times, 1000, candidates, 12, 2.0);
    const double seconds = secondsSince(start);
    std::int64_t kept = 0;
    for (bool flag : keep)
        kept += flag ? 1 : 0;
    if (kept != 1000) {
        std::fprintf(stderr, "pruning kept %lld\n", static_cast<long long>(kept));
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const std::int64_t frames = argc > 1 ? std::atoll(argv[1]) : 60'000;
    bool met = true;
    // Integers only: numbers never go through the locale.
    for (bool moving : {false, true}) {
        const SelectorRun run = runSelector(frames, moving);
        std::printf("selector, %s picture: %lld frames/s (%lld candidates; goal > 20000)\n",
                    moving ? "moving" : "still", static_cast<long long>(run.framesPerSecond),
                    static_cast<long long>(run.candidates));
        met = met && run.framesPerSecond > 20'000;
    }
    const std::pair<std::int64_t, double> pruning[] = {{10'000, 0.1}, {100'000, 1.5}};
    for (const auto& [count, goal] : pruning) {
        const double seconds = runPruning(count);
        std::printf("pruning %lld candidates to 1000: %lld ms (goal < %lld ms)\n", static_cast<long long>(count),
                    static_cast<long long>(seconds * 1000), static_cast<long long>(goal * 1000));
        met = met && seconds < goal;
    }
    return met ? 0 : 2;
}
