// The About pane on a real X server: its size, sections and screenshots, the consent switch
// and its delete question, the licence viewer with a missing file, recent errors, the log
// command and the support report buttons over a fake support seam.
#include "Kestrova/settings/about/about_settings_view.h"
#include "Kestrova/settings/about/about_texts.h"
#include "Kestrova/settings/about/crash_reports_folder.h"
#include "Kestrova/settings/diagnostics/diagnostic_reporter.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/shell/update_model.h"

#include "tests/Kestrova/fakes/fake_desktop_services.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QToolButton>
#include <QWheelEvent>

namespace kestrova::app {
namespace {

// Records each call instead of acting on it. copyDiagnostics keeps its completion callback in
// `pending`, so a test decides when collection ends and can look at the buttons' busy state in
// between; a second call would replace the first callback.
class FakeSupport final : public SupportActions {
public:
    void contactSupport(const QString& subject) override { subjects.push_back(subject); }
    void openQuickStart() override { ++quickStarts; }
    void copyDiagnostics(bool openSupportForm, std::function<void()> done) override
    {
        forms.push_back(openSupportForm);
        pending = std::move(done);
    }
    QStringList subjects;
    int quickStarts = 0;
    std::vector<bool> forms;
    std::function<void()> pending;
};

// Each test gets a DiagnosticReporter rooted in a private temp home and two licence files, and
// makePane wires the pane to fakes that record what it asks for instead of touching the desktop.
class AboutPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticReporter::Options options;
        options.folders.home = home.path();
        options.log = &logger;
        reporter = std::make_unique<DiagnosticReporter>(std::move(options));
        // Only GPL-3 and GPL-2 are written, so the LGPL v2.1 entry in the picker has no file; the
        // licence test depends on exactly this gap.
        std::filesystem::create_directories(home / "licenses/common-licenses");
        test::writeFile(home / "licenses/common-licenses/GPL-3", "GNU GENERAL PUBLIC LICENSE\nVersion 3\n");
        test::writeFile(home / "licenses/common-licenses/GPL-2", "GNU GENERAL PUBLIC LICENSE\nVersion 2\n");
    }
    // Consent tests can register the reporter's collector; unregistering here ends every test
    // without it, whatever the test left behind.
    void TearDown() override { reporter->unregisterCollector(); }

    // Builds a fresh pane each call; with no support given, `services.support` stays null, which
    // is the state the "without support" test checks.
    AboutSettingsView& makePane(std::shared_ptr<SupportActions> support = nullptr)
    {
        AboutServices services;
        services.preferences = &preferences;
        services.screen = &screen;
        services.updater = &UpdaterModel::shared();
        services.reporter = reporter.get();
        services.alerts = &alerts;
        services.clipboard = &clipboard;
        services.support = std::move(support);
        // Records the folder the pane asks to reveal and reports success, so a test can compare it
        // with reporter->reportsDirectory() without opening a file manager.
        services.revealReports = [this](const std::optional<std::filesystem::path>& folder) {
            revealed.push_back(folder);
            return true;
        };
        // The first root does not exist and the second holds the files, so finding GPL-3 shows the
        // lookup goes on past a missing root.
        services.licenseRoots = {home / "missing", home / "licenses"};
        services.version = "2.1";
        services.build = "57";
        pane = std::make_unique<AboutSettingsView>(std::move(services));
        pane->show();
        // The pane must be mapped on the X server before its size is checked or it is grabbed for
        // a screenshot.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        return *pane;
    }

    void storeReports(int count)
    {
        // Saves `count` identical crash payloads in one call; with count 2 the label reads "2
        // reports stored locally.".
        std::vector<DiagnosticPayload> payloads(static_cast<std::size_t>(count), DiagnosticPayload{.crash = true, .json = "{}"});
        reporter->save(payloads);
    }

    template <typename T>
    T* child(const char* name)
    {
        // A missing object name records a failure that names it, and null is returned.
        auto* found = pane->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void screenshot(const std::string& name)
    {
        // A screenshot that cannot be saved counts as a test failure.
        EXPECT_TRUE(pane->grab().save(QString::fromStdString((test::artifacts() / name).string())));
    }

    kestrova::test::TempDir home;
    // Preferences are saved in the temp home; the pane reads and watches them through the
    // LivePreferences wrapper on the next line.
    presets::Preferences store{home / "preferences.json"};
    LivePreferences preferences{store};
    base::LogRouter router;
    base::Logger logger{std::string(base::kLogSubsystem), "diagnostics", &router};
    std::unique_ptr<DiagnosticReporter> reporter;
    test::FakeScreenInfo screen;
    test::FakeAlerts alerts;
    test::FakeClipboard clipboard;
    std::vector<std::optional<std::filesystem::path>> revealed;
    // Declared last, so it is destroyed first, before the reporter and the fakes it points at.
    std::unique_ptr<AboutSettingsView> pane;
};

TEST(AboutPaneSize, FollowsTheScaleAndTheVisibleScreen)
{
    struct Case {
        double scale;
        std::optional<int> visibleHeight;
        QSize size;
    };
    // Width is 520 × scale in every case; only the height depends on the visible screen. For
    // example, at 1.5 the height is 840 (as the photographed test shows), drops to 580 when 700
    // pixels are visible, and is 780 when the visible height is unknown.
    const Case cases[] = {
        {1.0, 1400, {520, 560}},
        {2.0, 1400, {1040, 1120}},
        {1.5, 700, {780, 580}},
        {1.5, std::nullopt, {780, 780}},
        {1.0, std::nullopt, {520, 560}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AboutSettingsView::paneSize(c.scale, c.visibleHeight), c.size) << c.scale;
}

TEST(AboutPaneTexts, VersionAndCounts)
{
    // A build of "dev" drops the parenthesis, and a version of "dev" gives "Development build"
    // whatever the build is; counts of 1 take the singular.
    EXPECT_EQ(AboutSettingsView::versionText("2.1", "57"), "Version 2.1 (57)");
    EXPECT_EQ(AboutSettingsView::versionText("2.1", "dev"), "Version 2.1");
    EXPECT_EQ(AboutSettingsView::versionText("dev", "57"), "Development build");
    EXPECT_EQ(AboutSettingsView::countText(1), "1 report stored locally.");
    EXPECT_EQ(AboutSettingsView::countText(3), "3 reports stored locally.");
    EXPECT_EQ(AboutSettingsView::deleteButtonText(1), "Delete 1 report");
    EXPECT_EQ(AboutSettingsView::deleteButtonText(4), "Delete 4 reports");
}

TEST_F(AboutPane, IsPhotographedAtScaleOneAndOneAndAHalf)
{
    // Two reports are stored so the count label is visible in the screenshots.
    storeReports(2);
    auto& view = makePane();
    EXPECT_EQ(view.size(), QSize(520, 560));
    EXPECT_EQ(child<QLabel>("aboutVersionText")->text(), "Version 2.1 (57)");
    EXPECT_EQ(child<QLabel>("crashReportCount")->text(), "2 reports stored locally.");
    screenshot("settings-about-1.0x.png");
    auto* scroll = child<QScrollArea>("aboutScroll");
    // Scrolling to the bottom photographs the lower sections that do not fit in 560 pixels.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    screenshot("settings-about-1.0x-end.png");

    // The scale change reaches the pane through LivePreferences; the short wait gives the event
    // loop time to apply the new size before it is checked.
    ASSERT_TRUE(preferences.set("uiScale", 1.5));
    QTest::qWait(50);
    EXPECT_EQ(view.size(), QSize(780, 840));
    screenshot("settings-about-1.5x.png");
}

TEST_F(AboutPane, TurningConsentOffWithReportsAsksBeforeDeleting)
{
    struct Case {
        int button;
        std::size_t left;
    };
    // Button 0 is "Keep" and leaves all 3 reports; button 1 deletes them and leaves 0.
    for (const Case c : {Case{0, 3}, Case{1, 0}}) {
        SCOPED_TRACE(c.button);
        storeReports(3);
        // Set before the pane is built, so the checkbox starts checked.
        ASSERT_TRUE(preferences.set(std::string(kDiagnosticsConsentKey), true));
        auto& view = makePane();
        auto* consent = child<QCheckBox>("crashReportsConsent");
        ASSERT_TRUE(consent->isChecked());
        // The click lands 8 pixels from the left edge, where the box's indicator sits.
        QTest::mouseClick(consent, Qt::LeftButton, {}, QPoint(8, consent->height() / 2));
        // value_or(true) makes a missing key fail: the key must really be stored as false.
        EXPECT_FALSE(store.boolValue(kDiagnosticsConsentKey).value_or(true));

        // The fake queues the question instead of running it modally, so the test can read it and
        // then answer it with choose().
        ASSERT_EQ(alerts.pending.size(), 1u);
        const auto& request = alerts.pending.front().first;
        EXPECT_EQ(request.title, "Delete stored crash reports?");
        EXPECT_EQ(request.informativeText,
                  "Collection is now off. Reports already saved on this computer stay until you delete them.");
        EXPECT_EQ(request.buttons, (QStringList{"Keep", "Delete 3 reports"}));
        if (c.button == 1)
            screenshot("settings-about-delete-question.png");
        ASSERT_TRUE(alerts.choose(c.button));
        EXPECT_EQ(reporter->storedReports().size(), c.left);
        EXPECT_EQ(child<QLabel>("crashReportCount")->isVisible(), c.left > 0);
        EXPECT_EQ(view.crashReports().size(), c.left);
        // Empties the store so the next case again starts from exactly 3 reports.
        reporter->deleteAllReports();
    }
}

// With no reports stored, turning consent off has nothing to ask about. value_or(false) makes a
// missing key fail when consent is turned on.
TEST_F(AboutPane, ConsentOffWithoutReportsAsksNothingAndOnRegisters)
{
    makePane();
    auto* consent = child<QCheckBox>("crashReportsConsent");
    consent->click();
    EXPECT_TRUE(reporter->isRegistered());
    EXPECT_TRUE(store.boolValue(kDiagnosticsConsentKey).value_or(false));
    consent->click();
    EXPECT_FALSE(reporter->isRegistered());
    EXPECT_TRUE(alerts.pending.empty());
}

// Unlike turning consent off, the delete-all button removes the single report without asking.
TEST_F(AboutPane, DeleteAllAndRevealActAtOnce)
{
    storeReports(1);
    makePane();
    EXPECT_EQ(child<QLabel>("crashReportCount")->text(), "1 report stored locally.");
    child<QPushButton>("revealCrashReports")->click();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], reporter->reportsDirectory());
    child<QPushButton>("deleteAllCrashReports")->click();
    EXPECT_TRUE(alerts.pending.empty());
    EXPECT_TRUE(reporter->storedReports().empty());
    EXPECT_FALSE(child<QLabel>("crashReportCount")->isVisible());
}

TEST_F(AboutPane, TheLicenceViewerSaysWhenAFileIsMissing)
{
    makePane();
    auto* picker = child<QComboBox>("licensePicker");
    auto* viewer = child<QPlainTextEdit>("licenseViewer");
    // The picker lists every bundled licence, including ones with no file on disk.
    ASSERT_EQ(picker->count(), static_cast<int>(kBundledLicenses.size()));
    EXPECT_EQ(picker->currentText(), "GNU GPL v3");
    EXPECT_EQ(viewer->toPlainText(), "GNU GENERAL PUBLIC LICENSE\nVersion 3\n");

    // LGPL v2.1 has no file under either root, so the viewer shows the placeholder text.
    picker->setCurrentIndex(picker->findText("GNU LGPL v2.1"));
    EXPECT_EQ(viewer->toPlainText(), "License text unavailable.");
    screenshot("settings-about-license-missing.png");
    // Going back to a licence that has a file replaces the placeholder.
    picker->setCurrentIndex(picker->findText("GNU GPL v2"));
    EXPECT_EQ(viewer->toPlainText(), "GNU GENERAL PUBLIC LICENSE\nVersion 2\n");
}

// The licence text wraps to the viewer's width, and the wheel over the chooser scrolls the pane
// without changing the licence.
TEST_F(AboutPane, TheLicenceTextWrapsAndTheWheelOverTheChooserScrollsThePane)
{
    makePane();
    auto* picker = child<QComboBox>("licensePicker");
    auto* viewer = child<QPlainTextEdit>("licenseViewer");
    auto* scroll = child<QScrollArea>("aboutScroll");
    // Replacing each run of five x's with "word " gives 80 words on one 400-character line; it can
    // only wrap at the spaces, and a horizontal scroll maximum of 0 shows that it did.
    viewer->setPlainText(QString(400, QLatin1Char('x')).replace(QStringLiteral("xxxxx"), QStringLiteral("word ")));
    QTest::qWait(20);
    EXPECT_EQ(viewer->horizontalScrollBar()->maximum(), 0) << "a long line runs off to the side";

    scroll->ensureWidgetVisible(picker);
    QTest::qWait(20);
    QScrollBar* bar = scroll->verticalScrollBar();
    // Starting halfway down leaves room for the pane to scroll further.
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    const int chosen = picker->currentIndex();
    const QPoint centre = picker->rect().center();
    // Three notches of -120 each, meaning downward scrolling, over the middle of the chooser.
    for (int turn = 0; turn < 3; ++turn) {
        QWheelEvent wheel(centre, picker->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the window system delivers it: only such an event travels on to the parents.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(picker, &wheel);
    }
    // The licence stays the same while the pane scrolls, so the wheel went to the scroll area and
    // not to the combo box.
    EXPECT_EQ(picker->currentIndex(), chosen);
    EXPECT_GT(bar->value(), before);
}

TEST_F(AboutPane, RecentErrorsCanBeCleared)
{
    // One error is recorded in the store before the pane is built, so the clear button starts
    // visible.
    RecentEngineErrors(store).record("encode: ffmpeg exited with 1");
    makePane();
    auto* clear = child<QPushButton>("clearRecentErrors");
    ASSERT_TRUE(clear->isVisible());
    clear->click();
    EXPECT_FALSE(clear->isVisible());
    EXPECT_FALSE(store.contains(kRecentEngineErrorsKey));
    // Re-reading on appear keeps the button hidden, since the key is gone from the store.
    pane->refreshOnAppear();
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(AboutPane, TheLogCommandIsCopiedWhole)
{
    makePane();
    auto* copy = child<QToolButton>("copyLogCommand");
    EXPECT_EQ(copy->accessibleName(), "Copy the log command");
    // The whole command, quotes included, goes to the fake clipboard, and the accessible name
    // changes to report that it was copied.
    copy->click();
    EXPECT_EQ(clipboard.text(), "journalctl -t kestrova --since \"2 hours ago\"");
    EXPECT_EQ(copy->accessibleName(), "Command copied");
}

TEST_F(AboutPane, SupportButtonsGoThroughTheSupportSeam)
{
    auto support = std::make_shared<FakeSupport>();
    // With a support object given, no "unavailable" label is created at all.
    makePane(support);
    EXPECT_EQ(pane->findChild<QLabel*>("supportUnavailable"), nullptr);
    child<QPushButton>("contactSupport")->click();
    child<QPushButton>("quickStartGuide")->click();
    EXPECT_EQ(support->subjects, QStringList{"Kestrova support"});
    EXPECT_EQ(support->quickStarts, 1);

    auto* copy = child<QPushButton>("copyDiagnostics");
    auto* copyAndOpen = child<QPushButton>("copyAndOpenSupportForm");
    // Shown as written, the ampersand included.
    EXPECT_EQ(copyAndOpen->text(), "Copy && Open Support Form…");
    EXPECT_EQ(copyAndOpen->accessibleName(), "Copy & Open Support Form…");
    // While the fake holds the callback, both support buttons stay disabled and the copy button
    // shows the progress text.
    copyAndOpen->click();
    EXPECT_EQ(support->forms, std::vector<bool>{true});
    EXPECT_EQ(copy->text(), "Collecting diagnostics\u2026");
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(copyAndOpen->isEnabled());
    // Runs the stored completion as the support code would once collecting is done, which enables
    // the buttons again.
    support->pending();
    EXPECT_EQ(copy->text(), "Copied to Clipboard");
    EXPECT_TRUE(copy->isEnabled());
}

TEST_F(AboutPane, WithoutSupportItsControlsAreDisabledWithTheReason)
{
    storeReports(1);
    makePane();
    // Only one report is stored; the crash section's own contact button is among those checked.
    const QString reason = "Support contact and the support report are not available in this build.";
    EXPECT_EQ(child<QLabel>("supportUnavailable")->text(), reason);
    // This build has no update feed: the update controls say so too.
    ASSERT_FALSE(UpdaterModel::shared().canCheckForUpdates());
    EXPECT_FALSE(child<QPushButton>("checkForUpdates")->isEnabled());
    EXPECT_TRUE(child<QLabel>("updatesUnavailable")->isVisible());
    // Each support control is disabled and uses the same reason as its tooltip.
    for (const char* name : {"contactSupport", "quickStartGuide", "copyDiagnostics", "copyAndOpenSupportForm",
                             "crashContactSupport"}) {
        auto* b = child<QPushButton>(name);
        EXPECT_FALSE(b->isEnabled()) << name;
        EXPECT_EQ(b->toolTip(), reason) << name;
    }
}

TEST(CrashReportsFolder, OnlyARealFolderIsShown)
{
    kestrova::test::TempDir dir;
    std::filesystem::create_directory(dir / "Diagnostics");
    std::filesystem::create_directory_symlink(dir / "Diagnostics", dir / "link");
    test::writeFile(dir / "file.json", "{}");
    auto fake = std::make_unique<test::FakeFileRevealer>();
    auto* revealer = fake.get();
    CrashReportsFolderRevealer folder(std::move(fake));
    // With no folder known, nothing is handed to the revealer and the call fails.
    EXPECT_FALSE(folder.reveal(std::nullopt));
    EXPECT_TRUE(folder.reveal(dir / "Diagnostics"));
    // Only the real directory was passed on, exactly once.
    EXPECT_EQ(revealer->opened, std::vector<std::filesystem::path>{dir / "Diagnostics"});

    // The desktop revealer itself checks with lstat: a link or a file is never handed on.
    CrashReportsFolderRevealer real;
    // A symlink to a real directory is refused just like a plain file.
    EXPECT_FALSE(real.reveal(dir / "link"));
    EXPECT_FALSE(real.reveal(dir / "file.json"));
}

} // namespace
} // namespace kestrova::app
