// Help ▸ Report a Problem on a real X server: the item shows the report being gathered, the
// report lands on the X clipboard (read back by another program), and only then does the
// support form open; Contact Support and Quick Start open their pages.
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/settings/support/support_links.h"
#include "Kestrova/settings/support/support_report_controller.h"

#include "tests/support/artifacts.h"
#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

namespace kestrova::app {
namespace {

class SupportMenuTest : public test::ChildProcessTest {
protected:
    void SetUp() override
    {
        // The journal stub waits for the test's go-ahead, so the gathering state can be seen.
        journal = test::writeScript(dir / "journalctl",
                                    "while [ ! -e \"$0.go\" ]; do sleep 0.05; done\n"
                                    "echo '2026-12-13T05:00:00+0000 kestrova[7]: launch version=dev'");
        KestrovaApp::Options options;
        options.environment = {.xdgConfigHome = (dir / "config").string(), .home = dir.path().string()};
        options.workingDirectory = dir.path();
        options.runLaunchSequence = false;
        options.mainWindowContent = queueWindowContent(m_parts, [this] { m_app->openSettings(); });
        options.openUrl = [this](const QUrl& page) { opened.push_back(page); };
        options.supportReportEnvironment = [this] {
            SupportReportEnvironment environment;
            environment.journalctl = journal;
            environment.readelf = dir / "no-readelf";
            environment.operatingSystem = "Test OS";
            environment.machine = "x86_64";
            return environment;
        };
        options.terminate = [] {};
        m_app = std::make_unique<KestrovaApp>(std::move(options));
        m_app->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app->mainWindow()));
    }

    void TearDown() override
    {
        std::ofstream(journal.string() + ".go").put('\n'); // never leave the stub waiting
        m_app.reset();
        ChildProcessTest::TearDown();
    }

    QMenu* openHelp()
    {
        QMenu* help = m_app->mainWindow()->menus().help;
        m_app->mainWindow()->menuBar()->setActiveAction(help->menuAction());
        EXPECT_TRUE(QTest::qWaitFor([help] { return help->isVisible(); }, 5000));
        QTest::qWait(100);
        return help;
    }

    void savePicture(QMenu* menu, const char* name)
    {
        const QRect area = m_app->mainWindow()->frameGeometry().united(menu->geometry());
        const QPixmap picture =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const QString file = QString::fromStdString((test::artifacts() / name).string());
        EXPECT_TRUE(picture.save(file)) << file.toStdString();
    }

    // What another X client gets when it asks for the clipboard; the event loop keeps
    // running meanwhile, since this process owns the selection and must answer.
    static QString clipboardSeenByXclip()
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        EXPECT_TRUE(xclip.waitForStarted(5000));
        EXPECT_TRUE(QTest::qWaitFor([&xclip] { return xclip.state() == QProcess::NotRunning; }, 10000));
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }

    test::TempDir dir;
    std::filesystem::path journal;
    std::vector<QUrl> opened;
    QueueWindowParts m_parts; // outlives the app
    std::unique_ptr<KestrovaApp> m_app;
};

TEST_F(SupportMenuTest, ReportAProblemGathersCopiesThenOpensTheForm)
{
    const AppMenus& menus = m_app->mainWindow()->menus();
    QMenu* help = openHelp();
    for (QAction* action : {menus.quickStart, menus.contactSupport, menus.reportProblem})
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    savePicture(help, "main-window-help-menu-support-1.0x.png");

    QSignalSpy copied(&m_app->supportReport(), &SupportReportController::reportCopied);
    QTest::mouseClick(help, Qt::LeftButton, {}, help->actionGeometry(menus.reportProblem).center());
    EXPECT_TRUE(QTest::qWaitFor([help] { return !help->isVisible(); }, 5000));
    // Gathering: the item says so and cannot start a second report.
    EXPECT_EQ(menus.reportProblem->text(), QStringLiteral("Collecting diagnostics\u2026"));
    EXPECT_FALSE(menus.reportProblem->isEnabled());
    help = openHelp();
    savePicture(help, "main-window-help-menu-collecting-1.0x.png");
    help->hide();
    EXPECT_TRUE(opened.empty());

    std::ofstream(journal.string() + ".go").put('\n');
    ASSERT_TRUE(copied.wait(30000));
    const QString report = copied.at(0).at(0).toString();
    EXPECT_TRUE(report.startsWith(QStringLiteral("Kestrova Diagnostics\n")));
    EXPECT_TRUE(report.endsWith(QStringLiteral("Recent log (last 2h)\n----\n"
                                               "2026-12-13T05:00:00+0000 kestrova[7]: launch version=dev\n")));
    EXPECT_EQ(clipboardSeenByXclip(), report);
    EXPECT_EQ(menus.reportProblem->text(), QStringLiteral("Report a Problem\u2026"));
    EXPECT_TRUE(menus.reportProblem->isEnabled());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], supportContactURL(QStringLiteral("Kestrova problem report")));
}

TEST_F(SupportMenuTest, ContactSupportAndQuickStartOpenTheirPages)
{
    const AppMenus& menus = m_app->mainWindow()->menus();
    menus.contactSupport->trigger();
    menus.quickStart->trigger();
    EXPECT_EQ(opened, (std::vector<QUrl>{supportContactURL(QStringLiteral("Kestrova support")), quickStartPageURL()}));
}

} // namespace
} // namespace kestrova::app
