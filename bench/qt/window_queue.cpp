// The main window's queue under load: 1,000 items shown at once, then 10,000 progress
// reports spread over them. Prints the time to show the list, the GUI thread's time per
// report (the report itself and the repaints it causes) and the process's RSS.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- build/bench/bench_window_queue
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/shell/queue_list.h"
#include "Kestrova/shell/transcription_settings_source.h"
#include "presets_model/preset_store.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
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

    constexpr int kItems = 1000;
    constexpr int kReports = 10000;
    std::vector<app::QueueItem> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        app::QueueItem item(folder / ("clip" + std::to_string(i) + ".mp4"), std::nullopt,
                            app::OutputDestination::SameFolder{}, false);
        item.state.value = app::QueueItem::State::Running{0.0};
        items.push_back(std::move(item));
    }
    const auto showStart = Clock::now();
    model.appendItems(std::move(items));
    view.queueList()->repaint();
    QApplication::processEvents();
    const auto shown = Clock::now() - showStart;

    std::vector<QUuid> ids;
    for (const auto& item : model.items())
        ids.push_back(item.id);
    // Each report is handled, then the event loop runs as it would between two reports
    // from the job threads, so the repaints it schedules are counted too.
    PaintCounter counter;
    view.queueList()->viewport()->installEventFilter(&counter);
    Clock::duration reportTime{};
    Clock::duration worst{};
    for (int i = 0; i < kReports; ++i) {
        const QUuid& id = ids[static_cast<std::size_t>((i * 37) % kItems)];
        const double fraction = static_cast<double>(i) / kReports;
        const auto start = Clock::now();
        model.updateItem(id, [fraction](app::QueueItem& item) {
            item.state.value = app::QueueItem::State::Running{fraction};
        });
        QApplication::processEvents();
        const auto took = Clock::now() - start;
        reportTime += took;
        worst = std::max(worst, took);
    }
    const int paints = counter.paints;
    // The same turns of the event loop without a report: what the loop costs on its own.
    const auto idleStart = Clock::now();
    for (int i = 0; i < kReports; ++i)
        QApplication::processEvents();
    const auto idle = Clock::now() - idleStart;
    // The reports alone, their repaints left to one turn of the loop at the end.
    const auto burstStart = Clock::now();
    for (int i = 0; i < kReports; ++i) {
        const QUuid& id = ids[static_cast<std::size_t>((i * 37) % kItems)];
        const double fraction = static_cast<double>(i) / kReports;
        model.updateItem(id, [fraction](app::QueueItem& item) {
            item.state.value = app::QueueItem::State::Running{fraction};
        });
    }
    QApplication::processEvents();
    const auto burst = Clock::now() - burstStart;
    const long rssAfter = rssKiB();
    std::printf("show 1000 items: %.1f ms\n", ms(shown));
    std::printf("per progress report (GUI thread, with repaint): %.3f ms mean, %.3f ms worst (goal < 0.5 ms)\n",
                ms(reportTime) / kReports, ms(worst));
    std::printf("  list repaints during the reports: %d\n", paints);
    std::printf("  of which the event loop's own turn: %.3f ms; net per report %.3f ms\n", ms(idle) / kReports,
                (ms(reportTime) - ms(idle)) / kReports);
    std::printf("per progress report in a burst (one repaint at the end): %.3f ms\n", ms(burst) / kReports);
    std::printf("RSS: %.1f MB before the items, %.1f MB after (goal < 120 MB)\n", rssBefore / 1024.0,
                rssAfter / 1024.0);
    std::filesystem::remove_all(folder);
    return 0;
}
