// The support site's addresses and the controller that copies the report before it opens the
// contact form.
#include "Kestrova/settings/support/support_links.h"
#include "Kestrova/settings/support/support_report_actions.h"
#include "Kestrova/settings/support/support_report_controller.h"

#include "tests/Kestrova/fakes/fake_desktop_services.h"
#include "tests/support/child_process_test.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrlQuery>

#include <condition_variable>
#include <mutex>

namespace kestrova::app {
namespace {

TEST(SupportLinks, ContactAddressCarriesOnlyTheTrimmedSubject)
{
    struct Case {
        QString subject;
        std::optional<QString> expected; // none: the plain page
    };
    const Case cases[] = {
        {QStringLiteral("  \n "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("  Kestrova crash report \n"), QStringLiteral("Kestrova crash report")},
        // A subject cannot add a query item or a fragment of its own.
        {QStringLiteral("a&subject=b#c"), QStringLiteral("a&subject=b#c")},
        {QStringLiteral("Probl\u00e8me 100%"), QStringLiteral("Probl\u00e8me 100%")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        const QUrl url = supportContactURL(c.subject);
        EXPECT_EQ(url.scheme(), "https");
        EXPECT_EQ(url.path(), "/contact/support");
        EXPECT_EQ(url.host(), supportContactPageURL().host());
        EXPECT_FALSE(url.hasFragment());
        if (!c.expected) {
            EXPECT_EQ(url, supportContactPageURL());
            continue;
        }
        const QUrlQuery query(url);
        ASSERT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 1);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), *c.expected);
        EXPECT_FALSE(url.toString(QUrl::FullyEncoded).contains(' '));
    }
    EXPECT_EQ(quickStartPageURL().path(), "/quickstart");
    EXPECT_EQ(quickStartPageURL().scheme(), "https");
    EXPECT_FALSE(supportContactPageURL().hasQuery());
}

using RecordingClipboard = test::FakeClipboard;

class SupportReportControllerTest : public test::ChildProcessTest {
protected:
    test::TempDir dir;
};

TEST_F(SupportReportControllerTest, CopiesOffTheGuiThreadThenOpensTheForm)
{
    auto clipboard = std::make_shared<RecordingClipboard>();
    std::vector<std::pair<QUrl, int>> opened; // with the clipboard writes seen at that moment
    SupportReportController::Services services;
    services.clipboard = clipboard;
    services.openUrl = [&](const QUrl& page) { opened.emplace_back(page, clipboard->writes); };
    services.gather = [this] {
        SupportReportEnvironment environment;
        environment.readelf = dir / "none";
        environment.journalctl = dir / "none";
        environment.operatingSystem = "Test OS";
        return environment;
    };
    SupportReportController controller(std::move(services));
    QSignalSpy copied(&controller, &SupportReportController::reportCopied);
    EXPECT_EQ(controller.copyButtonTitle(), "Copy Diagnostics");

    controller.copyReport(QStringLiteral("Kestrova diagnostics"));
    EXPECT_TRUE(controller.isCollecting());
    EXPECT_EQ(controller.copyButtonTitle(), QStringLiteral("Collecting diagnostics\u2026"));
    controller.copyReport(); // ignored while one is gathered
    ASSERT_TRUE(copied.wait(20000));
    EXPECT_FALSE(controller.isCollecting());
    EXPECT_TRUE(controller.isCopied());
    EXPECT_EQ(controller.copyButtonTitle(), "Copied to Clipboard");
    EXPECT_EQ(clipboard->writes, 1);
    EXPECT_TRUE(clipboard->text().startsWith("Kestrova Diagnostics\n"));
    EXPECT_TRUE(clipboard->text().contains("OS: Test OS\n"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, supportContactURL(QStringLiteral("Kestrova diagnostics")));
    EXPECT_EQ(opened[0].second, 1); // the report was on the clipboard first

    // A copy without a subject opens nothing.
    controller.copyReport();
    EXPECT_FALSE(controller.isCopied());
    ASSERT_TRUE(copied.wait(20000));
    EXPECT_EQ(clipboard->writes, 2);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(SupportReportControllerTest, AQuickActionsQueryThatHangsDoesNotHoldTheReportUp)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    SupportReportController::Services services;
    services.clipboard = std::make_shared<RecordingClipboard>();
    services.gather = [&] {
        SupportReportEnvironment environment;
        environment.readelf = dir / "none";
        environment.journalctl = dir / "none";
        environment.toolTimeoutSeconds = 0.2;
        // Stands for a registry whose lock another program keeps.
        environment.quickActions = [&]() -> std::optional<std::vector<QuickActionReportRow>> {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });
            return std::vector<QuickActionReportRow>{};
        };
        return environment;
    };
    SupportReportController controller(std::move(services));
    // Destroyed before the controller, which then joins the released query's thread.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& released;
        ~Release()
        {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    } release{mutex, changed, released};
    QSignalSpy copied(&controller, &SupportReportController::reportCopied);
    controller.copyReport();
    ASSERT_TRUE(copied.wait(20000));
    EXPECT_TRUE(copied.at(0).at(0).toString().contains(
        "Quick Actions (the file manager's action switches are the store it honors)\n----\n(none reported)\n\n"));
    EXPECT_FALSE(controller.isCollecting());
}

// The About pane's buttons and Help ▸ Report a Problem share the controller: a pane request
// made while the menu's report is gathered is answered by that report, not by a second one.
TEST_F(SupportReportControllerTest, ThePaneSharesTheReportInFlight)
{
    auto clipboard = std::make_shared<RecordingClipboard>();
    std::vector<QUrl> opened;
    SupportReportController::Services services;
    services.clipboard = clipboard;
    services.openUrl = [&](const QUrl& page) { opened.push_back(page); };
    services.gather = [this] {
        SupportReportEnvironment environment;
        environment.readelf = dir / "none";
        environment.journalctl = dir / "none";
        return environment;
    };
    SupportReportController controller(std::move(services));
    SupportReportActions pane(controller, QStringLiteral("Kestrova problem report"));
    QSignalSpy copied(&controller, &SupportReportController::reportCopied);

    controller.copyReport(); // the menu's copy, no form
    int answered = 0;
    pane.copyDiagnostics(true, [&] { ++answered; });
    ASSERT_TRUE(copied.wait(20000));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(clipboard->writes, 1);
    EXPECT_TRUE(opened.empty()); // the form follows only a copy the pane started

    pane.copyDiagnostics(true, [&] { ++answered; });
    ASSERT_TRUE(copied.wait(20000));
    EXPECT_EQ(answered, 2); // answered once, not again by the earlier request's hook
    EXPECT_EQ(clipboard->writes, 2);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], supportContactURL(QStringLiteral("Kestrova problem report")));

    pane.contactSupport(QStringLiteral("Kestrova support"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], supportContactURL(QStringLiteral("Kestrova support")));
}

} // namespace
} // namespace kestrova::app
