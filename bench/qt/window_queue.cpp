// The main window's queue under load: 1,000 items shown at once, then 10,000 progress
// reports spread over them. Prints the time to show the list, the GUI thread's time per
// report when the reports come back to back (the report itself and the repaints it causes),
// the worst turn of the loop with the CPU time the thread spent in it and the time it waited
// on a run queue for a CPU, and the process's RSS. Then what the user waits for: the same
// reports sent from a job thread at a job's pace, each timed from its sending to the end of
// the paint that shows it (to its handling, for a row out of sight), the GUI thread sleeping
// in its event loop between them as it does in the app. The reports take the way a running
// job's progress takes; with --any-change each goes as a general change of the item instead,
// whose row the list must measure again. With --bare the same reports go to the bare
// counterpart: a Qt window with a menu bar, a label and a plain list of 1,000 rows whose text
// changes. --rate=N sends N reports a second from the job thread (2,000: 1,000 jobs, each
// reporting every half second, as ffmpeg's statistics do).
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- build/bench/bench_window_queue [--bare|--any-change] [--rate=N]
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/shell/queue_list_view.h"
#include "Kestrova/shell/transcription_settings_source.h"
#include "presets_model/preset_store.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTimer>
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
#include <pthread.h>
#include <string>
#include <thread>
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
double runQueueWaitMs(const std::string& schedstat = "/proc/thread-self/schedstat")
{
    std::ifstream stat(schedstat);
    unsigned long long onCpu = 0;
    unsigned long long waited = 0;
    if (!(stat >> onCpu >> waited))
        return -1;
    return static_cast<double>(waited) / 1e6;
}

// The GUI thread as another thread sees it: its CPU clock and its scheduler statistics.
struct ThreadWatch {
    clockid_t cpuClock{};
    std::string schedstat;

    static ThreadWatch ofThisThread()
    {
        ThreadWatch watch;
        pthread_getcpuclockid(pthread_self(), &watch.cpuClock);
        watch.schedstat = "/proc/self/task/" + std::to_string(gettid()) + "/schedstat";
        return watch;
    }
    double cpuMs() const
    {
        timespec now{};
        clock_gettime(cpuClock, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
    double waitMs() const { return runQueueWaitMs(schedstat); }
};

constexpr int kItems = 1000;
constexpr int kReports = 10000;

// Each report is handled, then the event loop runs as it would between two reports from the
// job threads, so the repaints it schedules are counted too.
using Report = std::function<void(int row, double fraction)>;

int reportRow(int i)
{
    return (i * 37) % kItems;
}

double reportFraction(int i)
{
    return static_cast<double>(i) / kReports;
}

void measureReports(QWidget* listViewport, const Report& report)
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
        const int row = reportRow(i);
        const double fraction = reportFraction(i);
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
        report(reportRow(i), reportFraction(i));
    QApplication::processEvents();
    const auto burst = Clock::now() - burstStart;
    // Back to back, a report's paint may fall in a later turn than the report: the worst turn is
    // not a report's wait, which the paced reports below measure.
    std::printf("per progress report back to back (GUI thread, one turn of the event loop each): %.3f ms mean, "
                "%.3f ms worst turn (goal < 0.5 ms mean)\n",
                ms(reportTime) / kReports, ms(worst));
    std::printf("  worst turn: %.3f ms of the thread's CPU, %.3f ms waiting for a CPU, %.3f ms neither (blocked), "
                "%d list repaints; turns over 16 ms: %d\n",
                worstCpu, worstWait, std::max(0.0, ms(worst) - worstCpu - worstWait), worstPaints, over16);
    std::printf("  list repaints during the reports: %d\n", counter.paints);
    std::printf("  of which the event loop's own turn: %.3f ms; net per report %.3f ms\n", ms(idle) / kReports,
                (ms(reportTime) - ms(idle)) / kReports);
    std::printf("per progress report in a burst (one repaint at the end): %.3f ms\n", ms(burst) / kReports);
}

// Reports from a job thread at `rate` a second, each timed from its sending until the paint
// that shows it has been flushed (the next posted event after the viewport's paint, which
// comes after the flush) or, for a row out of sight, until it was handled. `shown` holds the
// rows in sight with their rects; they do not move while only progress changes.
void measureArrivalToPaint(QWidget* listViewport, const std::vector<std::pair<int, QRect>>& shown, int rate,
                           const Report& report)
{
    struct Sent {
        Clock::time_point at;
        double guiCpu = 0;
        double guiWait = 0;
    };
    // Start from a settled window: what the reports before left to paint is not these reports' wait.
    QTest::qWait(200);
    const ThreadWatch gui = ThreadWatch::ofThisThread();
    std::vector<Sent> sent(kReports);
    std::vector<QRect> rectOf(kItems);
    for (const auto& [row, rect] : shown)
        rectOf[static_cast<std::size_t>(row)] = rect;

    std::vector<std::vector<int>> waitingForPaint(kItems); // report numbers, by row
    std::vector<int> painted;                              // painted, flush still to come
    bool stampQueued = false;
    int done = 0;
    int inSight = 0;
    double total = 0;
    double worst = 0;
    double worstInSight = 0;
    double sumInSight = 0;
    double worstCpu = 0;
    double worstWait = 0;
    int worstNumber = -1;
    int over16 = 0;
    QObject context;
    QEventLoop loop;
    auto finish = [&](int i) {
        const double took = ms(Clock::now() - sent[static_cast<std::size_t>(i)].at);
        total += took;
        over16 += took > 16 ? 1 : 0;
        if (took > worst) {
            worst = took;
            worstNumber = i;
            worstCpu = gui.cpuMs() - sent[static_cast<std::size_t>(i)].guiCpu;
            worstWait = gui.waitMs() - sent[static_cast<std::size_t>(i)].guiWait;
        }
        if (!rectOf[static_cast<std::size_t>(reportRow(i))].isNull()) {
            sumInSight += took;
            worstInSight = std::max(worstInSight, took);
        }
        if (++done == kReports)
            loop.quit();
    };
    auto stamp = [&] {
        stampQueued = false;
        for (int i : painted)
            finish(i);
        painted.clear();
    };
    struct PaintWatch final : QObject {
        std::function<void(const QRegion&)> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                seen(static_cast<QPaintEvent*>(event)->region());
            return false;
        }
    } watch;
    watch.seen = [&](const QRegion& region) {
        for (const auto& [row, rect] : shown) {
            auto& waiting = waitingForPaint[static_cast<std::size_t>(row)];
            if (waiting.empty() || !region.intersects(rect))
                continue;
            painted.insert(painted.end(), waiting.begin(), waiting.end());
            waiting.clear();
        }
        if (!painted.empty() && !stampQueued) {
            stampQueued = true;
            QMetaObject::invokeMethod(&context, stamp, Qt::QueuedConnection);
        }
    };
    listViewport->installEventFilter(&watch);

    std::thread job([&] {
        const auto start = Clock::now();
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
        for (int i = 0; i < kReports; ++i) {
            std::this_thread::sleep_until(start + period * i);
            sent[static_cast<std::size_t>(i)] = {Clock::now(), gui.cpuMs(), gui.waitMs()};
            QMetaObject::invokeMethod(
                &context,
                [&, i] {
                    const int row = reportRow(i);
                    report(row, reportFraction(i));
                    if (rectOf[static_cast<std::size_t>(row)].isNull()) {
                        finish(i);
                    } else {
                        ++inSight;
                        waitingForPaint[static_cast<std::size_t>(row)].push_back(i);
                    }
                },
                Qt::QueuedConnection);
        }
    });
    // A report whose row is never painted would keep the loop running: stop after a while and
    // say how many were left.
    QTimer::singleShot(static_cast<int>(1000LL * kReports / rate) + 5000, &loop, &QEventLoop::quit);
    loop.exec();
    job.join();
    listViewport->removeEventFilter(&watch);
    std::printf("report sent to its row painted, %d reports from a job thread at %d a second: %.3f ms mean, "
                "%.3f ms worst (goal < 16 ms); over 16 ms: %d\n",
                kReports, rate, total / std::max(1, done), worst, over16);
    std::printf("  in sight %d: %.3f ms mean, %.3f ms worst; out of sight (sent to handled) %d; never painted %d\n",
                inSight, sumInSight / std::max(1, inSight), worstInSight, kReports - inSight, kReports - done);
    std::printf("  worst report (number %d): %.3f ms of the GUI thread's CPU, %.3f ms waiting for a CPU, %.3f ms "
                "neither\n",
                worstNumber, worstCpu, worstWait, std::max(0.0, worst - worstCpu - worstWait));
}

// The rows in sight and their rects.
std::vector<std::pair<int, QRect>> rowsInSight(QAbstractItemView* view)
{
    std::vector<std::pair<int, QRect>> shown;
    const QRect sight = view->viewport()->rect();
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        if (sight.intersects(rect))
            shown.emplace_back(row, rect & sight);
    }
    return shown;
}

// The bare counterpart: a window with a menu bar and a label over a plain list whose rows
// change their text.
int runBare(int rate)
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
    const Report report = [&model](int row, double fraction) {
        model.item(row)->setText(
            QStringLiteral("clip%1.mp4 \u2014 %2%").arg(row).arg(static_cast<int>(fraction * 100)));
    };
    measureReports(list->viewport(), report);
    measureArrivalToPaint(list->viewport(), rowsInSight(list), rate, report);
    std::printf("RSS: %.1f MB before the items, %.1f MB after\n", rssBefore / 1024.0, rssKiB() / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    bool bare = false;
    bool anyChange = false;
    int rate = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bare") == 0)
            bare = true;
        else if (std::strcmp(argv[i], "--any-change") == 0)
            anyChange = true;
        else if (std::strncmp(argv[i], "--rate=", 7) == 0)
            rate = std::max(1, std::atoi(argv[i] + 7));
    }
    if (bare)
        return runBare(rate);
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
    app::QueueRuns& runs = app::QueueModelTestPeer::runs(model);
    const Report report = [&](int row, double fraction) {
        const QUuid& id = ids[static_cast<std::size_t>(row)];
        if (!anyChange) {
            runs.applyProgress(id, fraction);
            return;
        }
        app::QueueModelTestPeer::updateItem(model, id, [fraction](app::QueueItem& item) {
            item.state.value = app::QueueItem::State::Running{fraction};
        });
    };
    measureReports(view.queueList()->viewport(), report);
    measureArrivalToPaint(view.queueList()->viewport(), rowsInSight(view.queueList()), rate, report);
    std::printf("RSS: %.1f MB before the items, %.1f MB after (goal < 120 MB)\n", rssBefore / 1024.0,
                rssKiB() / 1024.0);
    std::filesystem::remove_all(folder);
    return 0;
}
