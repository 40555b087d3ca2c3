// The assembled application's intake dialogs: a large drop right after launch asks "Add all
// videos?" once the window is on screen, Escape declines it without blocking the next drop,
// and Add Videos… still opens its panel afterwards.
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/queue_window_content.h"

#include "tests/support/presented_dialog.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>

#include <filesystem>

namespace kestrova::app {
namespace {

bool dropURLs(QWidget* zone, const std::vector<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(QList<QUrl>(urls.begin(), urls.end()));
    const QPoint at = zone->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &drop);
    return drop.isAccepted();
}

TEST(IntakeDialogs, ALargeDropAtLaunchAsksAndEscapeLeavesTheNextRequestsFree)
{
    test::TempDir dir;
    std::vector<QUrl> urls;
    for (int i = 0; i < 503; ++i) {
        const auto file = dir / ("v" + std::to_string(1000 + i) + ".mp4");
        test::writeFile(file, "");
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    }
    QueueWindowParts parts; // outlives the app
    std::unique_ptr<KestrovaApp> app;
    KestrovaApp::Options options;
    options.environment = {.xdgConfigHome = (dir / "config").string(), .home = dir.path().string()};
    options.workingDirectory = dir.path();
    options.mainWindowContent = queueWindowContent(parts, [&app] { app->openSettings(); });
    options.terminate = [] {};
    app = std::make_unique<KestrovaApp>(std::move(options));
    // One file staged at launch, the drop before the window has reached the screen.
    app->start({dir.path().string() + "/v1000.mp4"});
    ASSERT_EQ(app->queue().items().size(), 1u);
    auto* zone = app->mainWindow()->findChild<QWidget*>(QStringLiteral("dropZone"));
    ASSERT_NE(zone, nullptr);
    const std::vector<QUrl> rest(urls.begin() + 1, urls.end());
    EXPECT_TRUE(dropURLs(zone, rest));
    ASSERT_TRUE(app->queue().pendingIntake());

    const auto batchQuestion = [&] {
        return test::presentedDialog<QMessageBox>(app->presenter(), QStringLiteral("pendingIntakeDialog"));
    };
    QMessageBox* box = batchQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Add all videos?");
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(app->queue().pendingIntake());
    EXPECT_EQ(app->presenter().currentDialog(), nullptr);

    // The next large drop asks again.
    EXPECT_TRUE(dropURLs(zone, rest));
    box = batchQuestion();
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Escape);

    // And Add Videos… opens its panel. While the look for the desktop's chooser is still out, a
    // stand-in for that chooser holds the line first.
    QAction* addVideos = nullptr;
    for (QAction* action : app->mainWindow()->findChildren<QAction*>())
        if (action->text().startsWith(QStringLiteral("Add Videos")))
            addVideos = action;
    ASSERT_NE(addVideos, nullptr);
    addVideos->trigger();
    QFileDialog* panel = test::presentedDialog<QFileDialog>(app->presenter(), QStringLiteral("addVideosPanel"));
    ASSERT_NE(panel, nullptr);
    panel->reject();
    EXPECT_EQ(app->queue().items().size(), 1u);
}

} // namespace
} // namespace kestrova::app
