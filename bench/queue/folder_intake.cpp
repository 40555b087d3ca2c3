// Intake of one dropped folder: identifying the drop, walking a generated tree of 29,999
// entries (the most one intake takes) and identifying each video found, against
// `find DIR -type f` on the same tree; then the same drop through the queue model's addFiles
// up to the pending batch, with the longest stall of the GUI thread's event loop meanwhile.
// Prints medians and ratios. Goals: ratios <= 1.5, stall < 16 ms.
#include "Kestrova/queue/folder_walker.h"
#include "Kestrova/queue/intake_identification.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/process_runner.h"
#include "Kestrova/queue/queue_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <time.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

// An odd count gives medianMicroseconds a true middle sample: of 9 sorted samples it takes index
// 4.
constexpr int kRuns = 9;

// 100 folders of 3 subfolders each; files spread over them, one in forty a video (within the 1,000-video limit).
std::int64_t makeTree(const fs::path& root)
{
    std::int64_t entries = 0;
    std::int64_t files = 0;
    // The walk counts the dropped root as an entry, so the tree stops one short of the intake
    // limit.
    const std::int64_t target = app::kIntakeEntryLimit - 1; // the root itself counts as one
    // Every nested loop rechecks entries < target, so the tree can end partway through a folder
    // and always ends at exactly target.
    for (int f = 0; entries < target; ++f) {
        const fs::path folder = root / ("album " + std::to_string(f));
        fs::create_directory(folder);
        ++entries;
        for (int s = 0; s < 3 && entries < target; ++s) {
            const fs::path sub = folder / ("day " + std::to_string(s));
            fs::create_directory(sub);
            ++entries;
            // files counts only files and names them by that count; every fortieth file is a
            // video, e.g. files 40 gives IMG_10040.MOV and files 41 gives IMG_10041.HEIC.
            for (int i = 0; i < 97 && entries < target; ++i, ++files, ++entries) {
                const std::string name = "IMG_" + std::to_string(10000 + files) + (files % 40 == 0 ? ".MOV" : ".HEIC");
                // O_EXCL makes creation fail if the name already exists, and any failed create
                // makes the whole tree build return -1.
                auto fd
                    = base::openAt(AT_FDCWD, (sub / name).native(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
                if (!fd)
                    return -1;
            }
        }
    }
    // Folders and files below the root, not counting the root itself.
    return entries;
}

// microseconds runs from the addFiles call to the pending batch's signal, longestStallMicroseconds
// is the widest gap between ticker timeouts, the delivery pair holds the worst single GUI-thread
// task, and pending is the size of the identified batch.
struct ModelRun {
    long long microseconds = 0;
    long long longestStallMicroseconds = 0;
    long long deliveryWallMicroseconds = 0;
    long long deliveryCPUMicroseconds = 0;
    std::size_t pending = 0;
};

// CPU time of the calling thread only, so time spent waiting for a core is not counted.
long long threadCPUMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The GUI thread's executor, timing each task it runs: wall time against the thread's own CPU
// time tells work done from time the thread spent waiting for a core.
class TimingExecutor final : public app::MainExecutor {
public:
    explicit TimingExecutor(ModelRun& run) : m_run(run) {}
    void post(std::function<void()> fn) override
    {
        // The timing runs inside the wrapped task, so it measures the task where the inner
        // executor runs it, on the GUI thread, and keeps only the largest value seen.
        m_inner.post([this, fn = std::move(fn)] {
            const auto wall = std::chrono::steady_clock::now();
            const long long cpu = threadCPUMicroseconds();
            fn();
            // Comparing this CPU figure with the wall figure below shows how much of the worst
            // delivery went to waiting rather than work.
            m_run.deliveryCPUMicroseconds = std::max(m_run.deliveryCPUMicroseconds, threadCPUMicroseconds() - cpu);
            m_run.deliveryWallMicroseconds = std::max(
                m_run.deliveryWallMicroseconds,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - wall)
                                           .count()));
        });
    }

private:
    ModelRun& m_run;
    app::QtMainExecutor m_inner;
};

// One drop through addFiles on a fresh model, until the scanned batch is held for
// confirmation; a 1 ms timer measures how long the event loop goes without turning.
ModelRun runThroughModel(const fs::path& root)
{
    ModelRun run;
    app::QueueCollaborators collaborators = app::QueueCollaborators::standard();
    collaborators.mainExecutor = std::make_shared<TimingExecutor>(run);
    app::QueueModel model(engine::Tools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/gifsicle", std::nullopt},
                          std::move(collaborators));
    QElapsedTimer sinceTick;
    QTimer ticker;
    // At a 1 ms interval, a gap well above 1 ms between timeouts means the event loop was busy
    // elsewhere.
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestStallMicroseconds = std::max(run.longestStallMicroseconds, sinceTick.nsecsElapsed() / 1000);
        sinceTick.restart();
    });
    // Connected first, so its slot runs before the timing slot below; quit does not leave exec in
    // the middle of an emission, so the timing slot still records this same signal.
    QObject::connect(&model, &app::QueueModel::pendingIntakeChanged, [&] { QCoreApplication::quit(); });
    // Deferring to the first turn of exec makes the ticker, the stall clock and the timed addFiles
    // all start inside a running event loop.
    QTimer::singleShot(0, [&] {
        ticker.start();
        sinceTick.start();
        const auto start = std::chrono::steady_clock::now();
        model.addFiles({QUrl::fromLocalFile(QString::fromStdString(root.string()))}, app::IntakeSource::window);
        QObject::connect(&model, &app::QueueModel::pendingIntakeChanged, [&, start] {
            run.microseconds =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        });
    });
    QCoreApplication::exec();
    // If no batch is pending, pending stays 0.
    if (model.pendingIntake())
        run.pending = model.pendingIntake()->identified.size();
    return run;
}

// Takes the samples by value and sorts the copy; for an even count it would return the upper of
// the two middle samples.
long long medianMicroseconds(std::vector<long long> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // An optional argument picks the parent folder, so the tree can be placed on a chosen
    // filesystem.
    const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    std::string pattern = (parent / "kestrova-intake-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place in pattern's buffer, so pattern then names the folder
    // it created.
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
        return 1;
    }
    const fs::path root = pattern;
    const std::int64_t entries = makeTree(root);
    if (entries < 0) {
        std::fprintf(stderr, "cannot create the tree\n");
        fs::remove_all(root);
        return 1;
    }

    std::vector<long long> intakeSamples, findSamples, modelSamples;
    long long longestStall = 0;
    long long deliveryWall = 0;
    long long deliveryCPU = 0;
    std::size_t pending = 0;
    std::size_t videos = 0;
    // Every run reuses the same tree and times the three paths in turn: the direct intake calls,
    // find, and the model.
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto dropped = app::identifyIntakePath(root);
        auto found = app::walkFolders({root}, std::nullopt, 0, std::stop_token());
        std::size_t identified = 0;
        // If the root is not identified as a folder or the walk fails, identified stays 0 for that
        // run.
        if (dropped.kind == app::IntakePathKind::folder && found) {
            for (const auto& path : *found)
                identified += app::identifyIntakePath(path).kind == app::IntakePathKind::video;
        }
        intakeSamples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start).count());
        // Only the last run's video count is printed.
        videos = identified;

        start = std::chrono::steady_clock::now();
        base::ProcessRunner runner;
        // find's output is captured, so its time includes reading the listing back.
        auto listed = runner.runCapturing("/usr/bin/find", {root.string(), "-type", "f"}, {});
        findSamples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start).count());
        // A failed or nonzero find ends the benchmark and removes the tree.
        if (!listed || listed->exitCode != 0) {
            std::fprintf(stderr, "find failed\n");
            fs::remove_all(root);
            return 1;
        }

        // A fresh model each run, so no earlier pending batch carries over.
        const ModelRun modelRun = runThroughModel(root);
        modelSamples.push_back(modelRun.microseconds);
        // Stall and delivery figures keep the worst over all runs, not a median.
        longestStall = std::max(longestStall, modelRun.longestStallMicroseconds);
        deliveryWall = std::max(deliveryWall, modelRun.deliveryWallMicroseconds);
        deliveryCPU = std::max(deliveryCPU, modelRun.deliveryCPUMicroseconds);
        pending = modelRun.pending;
    }
    fs::remove_all(root);

    const long long intake = medianMicroseconds(intakeSamples);
    // Clamping to 1 keeps the ratios below from dividing by zero.
    const long long find = std::max(1LL, medianMicroseconds(findSamples));
    // Integers only: numbers never go through the locale.
    std::printf("tree: %lld entries, %zu videos found and identified\n", static_cast<long long>(entries), videos);
    std::printf("intake (identify + walk + identify videos): median %lld us of %d runs\n", intake, kRuns);
    std::printf("find DIR -type f: median %lld us of %d runs\n", find, kRuns);
    // Integer ratio in hundredths, e.g. intake 1200 us against find 1000 us prints 120.
    std::printf("ratio x100: %lld (goal <= 150)\n", intake * 100 / find);
    const long long throughModel = medianMicroseconds(modelSamples);
    std::printf("addFiles to the pending batch of %zu videos: median %lld us, ratio x100 to find: %lld (goal <= 150)\n",
                pending, throughModel, throughModel * 100 / find);
    std::printf("longest GUI-thread stall during the scans: %lld us (goal < 16000)\n", longestStall);
    std::printf("longest delivery on the GUI thread: %lld us, of which on a core: %lld us\n", deliveryWall,
                deliveryCPU);
    // Checked by cross-multiplying rather than with the truncated ratio: intake 1505 and find 1000
    // print 150, yet 150500 > 150000 fails; exit 2 for missed goals, 1 for a failed setup.
    const bool met = intake * 100 <= find * 150 && throughModel * 100 <= find * 150 && longestStall < 16'000;
    return met ? 0 : 2;
}
