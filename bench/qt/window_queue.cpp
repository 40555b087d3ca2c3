// The main window's queue under load: 1,000 items shown at once, then 10,000 progress
// reports spread over them. Prints the time to show the list, the GUI thread's time per
// report (the report itself and the repaints it causes), the worst single report with the
// CPU time the thread spent in it and the time it waited on a run queue for a CPU, and the
// process's RSS. The reports take the way a running job's progress takes; with --any-change
// each goes as a general change of the item instead, whose row the list must measure again.
// With --bare the same reports go to the bare counterpart: a Qt window with a menu bar, a
// label and a plain list of 1,000 rows whose text changes.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- build/bench/bench_window_queue [--bare|--any-change]
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/shell/queue_list.h"
#include "Kestrova/shell/transcription_settings_source.h"
#include "presets_model/preset_store.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using namespace kestrova;

// Counts the paints of the widgets it watches.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
using Clock = std::chrono::steady_clock;

class NoFolders final : public app::FolderChooser {
public:
    void chooseFolder(const std::string&, const std::optional<std::filesystem::path>&, Done done) override
    {
        done(std::nullopt);
    }
};

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The time this thread has waited on a run queue so far (ready to run, but another thread had
// the CPU), from the scheduler's statistics; -1 when the kernel keeps none.
double runQueueWaitMs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long onCpu = 0;
    unsigned long long waited = 0;
    if (!(stat >> onCpu >> waited))
        return -1;
    return static_cast<double>(waited) / 1e6;
}

constexpr int kItems = 1000;
constexpr int kReports = 10000;

// Each report is handled, then the event loop runs as it would between two reports from the
// job threads, so the repaints it schedules are counted too.
void measureReports(QWidget* listViewport, const std::function<void(int row, double fraction)>& report)
{
    PaintCounter counter;
    listViewport->installEventFilter(&counter);
    Clock::duration reportTime{};
    Clock::duration worst{};
    double worstCpu = 0;
    double worstWait = 0;
    int worstPaints = 0;
    int over16 = 0;
    for (int i = 0; i < kReports; ++i) {
        const int row = (i * 37) % kItems;
        const double fraction = static_cast<double>(i) / kReports;
        const int paintsBefore = counter.paints;
        const double cpuBefore = threadCpuMs();
        const double waitBefore = runQueueWaitMs();
        const auto start = Clock::now();
        report(row, fraction);
        QApplication::processEvents();
        const auto took = Clock::now() - start;
        reportTime += took;
        if (took > std::chrono::milliseconds(16))
            ++over16;
        if (took > worst) {
            worst = took;
            worstCpu = threadCpuMs() - cpuBefore;
            worstWait = runQueueWaitMs() - waitBefore;
            worstPaints = counter.paints - paintsBefore;
        }
    }
    listViewport->removeEventFilter(&counter);
    // The same turns of the event loop without a report: what the loop costs on its own.
    const auto idleStart = Clock::now();
    for (int i = 0; i < kReports; ++i)
        QApplication::processEvents();
    const auto idle = Clock::now() - idleStart;
    // The reports alone, their repaints left to one turn of the loop at the end.
    const auto burstStart = Clock::now();
    for (int i = 0; i < kReports; ++i)
        report((i * 37) % kItems, static_cast<double>(i) / kReports);
    QApplication::processEvents();
    const auto burst = Clock::now() - burstStart;
    std::printf("per progress report (GUI thread, with repaint): %.3f ms mean, %.3f ms worst (goal < 0.5 ms mean, "
                "< 16 ms worst)\n",
                ms(reportTime) / kReports, ms(worst));
    std::printf("  worst report: %.3f ms of the thread's CPU, %.3f ms waiting for a CPU, %.3f ms neither (blocked), "
                "%d list repaints; reports over 16 ms: %d\n",
                worstCpu, worstWait, std::max(0.0, ms(worst) - worstCpu - worstWait), worstPaints, over16);
    std::printf("  list repaints during the reports: %d\n", counter.paints);
    std::printf("  of which the event loop's own turn: %.3f ms; net per report %.3f ms\n", ms(idle) / kReports,
                (ms(reportTime) - ms(idle)) / kReports);
    std::printf("per progress report in a burst (one repaint at the end): %.3f ms\n", ms(burst) / kReports);
}

// The bare counterpart: a window with a menu bar and a label over a plain list whose rows
// change their text.
int runBare()
{
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Quit"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel(QStringLiteral("One line of text.")));
    auto* list = new QListView;
    QStandardItemModel model;
    list->setModel(&model);
    layout->addWidget(list);
    window.setCentralWidget(central);
    window.resize(900, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const long rssBefore = rssKiB();
    const auto showStart = Clock::now();
    for (int i = 0; i < kItems; ++i)
        model.appendRow(new QStandardItem(QStringLiteral("clip%1.mp4 \u2014 0%").arg(i)));
    list->repaint();
    QApplication::processEvents();
    const auto shown = Clock::now() - showStart;
    std::printf("bare list, show 1000 items: %.1f ms\n", ms(shown));
    measureReports(list->viewport(), [&model](int row, double fraction) {
        model.item(row)->setText(
            QStringLiteral("clip%1.mp4 \u2014 %2%").arg(row).arg(static_cast<int>(fraction * 100)));
    });
    std::printf("RSS: %.1f MB before the items, %.1f MB after\n", rssBefore / 1024.0, rssKiB() / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return runBare();
    char folderTemplate[] = "/tmp/bench-window-XXXXXX";
    const char* made = mkdtemp(folderTemplate);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder(made);
    presets::Preferences store(folder / "preferences.json");
    app::LivePreferences preferences(store);
    presets::PreferencesEnvironment environment{(folder / "config").string(), folder.string()};
    presets::PresetStore presetStore(store, std::nullopt, environment);
    app::PresetStoreModel presetModel(presetStore);
    app::UnconfiguredTranscriptionSettings transcription(store);
    NoFolders chooser;
    app::ModalPresenter presenter;
    app::QueueCollaborators collaborators = app::QueueCollaborators::standard();
    collaborators.usePresetStore(presetStore);
    collaborators.mainExecutor = std::make_shared<app::QtMainExecutor>();
    app::QueueModel model(engine::Tools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/gifsicle", std::nullopt},
                          std::move(collaborators));
    app::ContentView view(app::ContentServices{.model = model, .presets = presetModel, .preferences = preferences,
                                               .transcription = transcription, .folderChooser = chooser,
                                               .presenter = presenter});
    view.resize(900, 900);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    QApplication::processEvents();
    const long rssBefore = rssKiB();

    std::vector<app::QueueItem> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        app::QueueItem item(folder / ("clip" + std::to_string(i) + ".mp4"), std::nullopt,
                            app::OutputDestination::SameFolder{}, false);
        item.state.value = app::QueueItem::State::Running{0.0};
        items.push_back(std::move(item));
    }
    const auto showStart = Clock::now();
    app::QueueModelTestPeer::appendItems(model, std::move(items));
    view.queueList()->repaint();
    QApplication::processEvents();
    const auto shown = Clock::now() - showStart;

    std::vector<QUuid> ids;
    for (const auto& item : model.items())
        ids.push_back(item.id);
    std::printf("show 1000 items: %.1f ms\n", ms(shown));
    const bool anyChange = argc > 1 && std::strcmp(argv[1], "--any-change") == 0;
    app::QueueRuns& runs = app::QueueModelTestPeer::runs(model);
    measureReports(view.queueList()->viewport(), [&](int row, double fraction) {
        const QUuid& id = ids[static_cast<std::size_t>(row)];
        if (!anyChange) {
            runs.applyProgress(id, fraction);
            return;
        }
        app::QueueModelTestPeer::updateItem(model, id, [fraction](app::QueueItem& item) {
            item.state.value = app::QueueItem::State::Running{fraction};
        });
    });
    std::printf("RSS: %.1f MB before the items, %.1f MB after (goal < 120 MB)\n", rssBefore / 1024.0,
                rssKiB() / 1024.0);
    std::filesystem::remove_all(folder);
    return 0;
}
