// The application object connects the queue to the rest of the app: finished jobs reach the
// notification centre (dbusmock's server on a private bus), engine failures land in the
// preferences file (and a save that fails at quit in the log), and the launch's Quick Actions check speaks about a missing file manager
// once instead of listing every action as inactive.
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/finder/core/file_manager_hosts.h"
#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/finder/core/quick_action_services.h"
#include "Kestrova/finder/quick_actions_settings_pane.h"
#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/shell/notice_banner.h"
#include "Kestrova/shell/notification_center.h"
#include "kestrova_base/log/logger.h"

#include "tests/Kestrova/fakes/mock_notification_server.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

class AppWiringTest : public ::testing::Test {
protected:
    KestrovaApp& start(KestrovaApp::Options options = {})
    {
        options.environment = {.xdgConfigHome = (dir / "config").string(), .home = dir.path().string()};
        options.workingDirectory = dir.path();
        options.mainWindowContent = queueWindowContent(m_parts, [this] { m_app->openSettings(); });
        options.terminate = [] {};
        m_app = std::make_unique<KestrovaApp>(std::move(options));
        m_app->start({});
        return *m_app;
    }

    // A conversion of `name` that the queue runs, then ends with `state`.
    void finish(const std::string& name, QueueItem::State state)
    {
        QueueItem item(dir / name, std::nullopt, OutputDestination::Resolution{OutputDestination::SameFolder{}}, false);
        item.state.value = QueueItem::State::Running{};
        const QUuid id = item.id;
        QueueModelTestPeer::appendItems(m_app->queue(), {item});
        QueueModelTestPeer::finishJob(m_app->queue(), id, std::move(state), std::nullopt);
    }

    static QueueItem::State failed(std::string step, std::string tail, bool cancelled = false)
    {
        return {QueueItem::State::Failed{engine::JobFailure{std::move(step), 1, std::move(tail), cancelled}}};
    }

    fs::path preferencesFile() const { return dir / "config" / "kestrova" / "preferences.json"; }

    test::TempDir dir;
    QueueWindowParts m_parts; // outlives the app
    std::unique_ptr<KestrovaApp> m_app;
};

// The notification server of a private bus, and a centre that posts to it.
class NotifyingAppTest : public AppWiringTest {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "bus");
        m_mock = std::make_unique<test::MockNotificationBus>(dir / "bus", QStringLiteral("app-wiring"));
        ASSERT_TRUE(m_mock->connected()) << m_mock->problem();
        m_mock->startServer();
        NotificationCenter::Options options;
        options.supported = true;
        options.isApplicationActive = [this] { return m_active; };
        m_center = std::make_unique<NotificationCenter>(m_mock->bus(), std::move(options));
    }

    void TearDown() override
    {
        m_app.reset();
        m_center.reset();
        m_mock.reset();
    }

    // Title and body of every Notify the server received, in order.
    std::vector<std::pair<QString, QString>> notifications()
    {
        std::vector<std::pair<QString, QString>> calls;
        for (const QVariantList& arguments : m_mock->notifyCalls())
            if (arguments.size() > 4)
                calls.emplace_back(arguments[3].toString(), arguments[4].toString());
        return calls;
    }

    std::unique_ptr<test::MockNotificationBus> m_mock;
    std::unique_ptr<NotificationCenter> m_center;
    bool m_active = false;
};

TEST_F(NotifyingAppTest, JobEndsAreAnnouncedOnlyWhileTheAppIsInactive)
{
    KestrovaApp::Options options;
    options.runLaunchSequence = false;
    options.notifications = m_center.get();
    start(std::move(options));

    m_active = true;
    finish("seen.mov", {QueueItem::State::Done{dir / "seen-h264.mp4"}});
    m_active = false;
    finish("a.mov", {QueueItem::State::Done{dir / "a-h264.mp4"}});
    finish("b.mov", failed("encode", "Invalid data found when processing input"));
    finish("c.mov", failed("encode", "", true));

    using Calls = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(notifications(), (Calls{{"Conversion finished", "a-h264.mp4"}, {"Conversion failed", "b.mov"}}));
}

// The lists of folders to sweep at launch live in the home the app is given: a test's own home
// keeps them, and the user's lists never name a test's folders.
TEST_F(AppWiringTest, TheLaunchSweepsTheFolderListsOfTheHomeItIsGiven)
{
    const fs::path lists = dir / ".local/share/kestrova";
    const fs::path cleared = dir / "cleared"; // nothing left in it: it leaves both lists
    fs::create_directories(lists);
    fs::create_directories(cleared);
    test::writeFile(lists / "staging-folders.json", R"({"folders":[")" + cleared.string() + R"("]})");
    test::writeFile(lists / "transcript-folders", cleared.string() + std::string(1, '\0'));
    auto listed = [&](const char* name) {
        std::error_code error;
        return fs::exists(lists / name, error) && test::readFile(lists / name).find("cleared") != std::string::npos;
    };
    ASSERT_TRUE(listed("staging-folders.json"));
    ASSERT_TRUE(listed("transcript-folders"));
    start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listed("staging-folders.json") && !listed("transcript-folders"); }, 30'000))
        << test::readFile(lists / "staging-folders.json");
}

TEST_F(AppWiringTest, EngineFailuresAreKeptInThePreferencesFile)
{
    KestrovaApp::Options options;
    options.runLaunchSequence = false;
    start(std::move(options));
    finish("a.mov", {QueueItem::State::Done{dir / "a-h264.mp4"}});
    finish("b.mov", failed("encode", "Invalid data found when processing input"));
    finish("c.mov", failed("encode", "", true));
    m_app.reset(); // quitting writes the preferences out

    presets::Preferences stored(preferencesFile());
    const auto entries = RecentEngineErrors(stored).entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("b.mov \u2014 encode exit 1: Invalid data found when processing input"),
              std::string::npos)
        << entries[0];
}

TEST_F(AppWiringTest, APreferencesSaveThatFailsAtQuitIsLogged)
{
    KestrovaApp::Options options;
    options.runLaunchSequence = false;
    start(std::move(options));
    // A folder where the file belongs: the save's last rename fails, for root as well.
    fs::remove(preferencesFile());
    fs::create_directories(preferencesFile() / "occupied");
    finish("b.mov", failed("encode", "Invalid data found when processing input"));
    auto sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter::shared().addSink(sink);
    m_app.reset();
    base::LogRouter::shared().removeSink(sink);

    const auto messages = sink->messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("preferences not saved: "); }),
              1)
        << ::testing::PrintToString(messages);
}

// The launch with a real registrar over a temporary install tree and home; what the host
// environment holds decides whether a supported file manager is there.
class QuickActionsLaunchTest : public AppWiringTest {
protected:
    void SetUp() override
    {
        const fs::path actions = root / "share/kestrova/actions";
        fs::create_directories(actions);
        test::writeFile(root / "share/kestrova/bundle.json",
                        R"({"id":"com.kestrova.app","version":"2.4","build":"118"})");
        for (const auto& entry : fs::directory_iterator(fs::path(KESTROVA_TEST_BINARY_DIR) / "share/kestrova/actions"))
            fs::copy_file(entry.path(), actions / entry.path().filename());
        environment.dataHome = dir / "data";
        environment.configHome = dir / "config";
        environment.searchPath = {dir / "no-programs"};
    }

    KestrovaApp& launch()
    {
        KestrovaApp::Options options;
        options.quickActionServices = [this](presets::Preferences& preferences,
                                             std::function<engine::EncoderCapabilityPolicy()> policy) {
            return std::make_unique<QuickActionServices>(root, environment, preferences, std::move(policy));
        };
        return start(std::move(options));
    }

    NoticeBanner* notice() const { return m_app->mainWindow()->findChild<NoticeBanner*>("quickActionsNotice"); }

    fs::path root = dir / "root";
    HostEnvironment environment;
};

TEST_F(QuickActionsLaunchTest, WithoutAFileManagerTheLaunchSaysSoOnceAndThePaneToo)
{
    launch();
    ASSERT_TRUE(QuickActionHealthModel::shared().published());
    ASSERT_NE(notice(), nullptr);
    EXPECT_FALSE(notice()->isHidden());
    EXPECT_EQ(notice()->message().toStdString(), kNoFileManagerText);
    EXPECT_EQ(m_app->preferences().store().boolValue(kNoFileManagerNoticeShownKey), true);

    // "Open Quick Actions Settings" lands on the pane, which says the same.
    notice()->actionButton()->click();
    auto* settings = qobject_cast<SettingsView*>(m_app->settingsWindow());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->tabs()->tabText(settings->tabs()->currentIndex()), "Quick Actions");
    auto* pane = settings->findChild<QuickActionsSettingsPane*>();
    ASSERT_NE(pane, nullptr);
    auto* note = pane->findChild<QLabel*>("quickActionsUnavailableNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), kNoFileManagerText);
    EXPECT_EQ(pane->enableAllButton(), nullptr);
}

// A GNOME session whose Files is not installed has no file manager either: no row claims an
// action is active in one.
TEST_F(QuickActionsLaunchTest, ADesktopWithoutItsFileManagerIsNoFileManager)
{
    environment.currentDesktop = "GNOME";
    launch();
    ASSERT_TRUE(QuickActionHealthModel::shared().published());
    ASSERT_NE(notice(), nullptr);
    EXPECT_FALSE(notice()->isHidden());
    EXPECT_EQ(notice()->message().toStdString(), kNoFileManagerText);
    QTest::mouseClick(notice()->actionButton(), Qt::LeftButton);
    auto* settings = qobject_cast<SettingsView*>(m_app->settingsWindow());
    ASSERT_NE(settings, nullptr);
    auto* pane = settings->findChild<QuickActionsSettingsPane*>();
    ASSERT_NE(pane, nullptr);
    auto* note = pane->findChild<QLabel*>("quickActionsUnavailableNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), kNoFileManagerText);
    EXPECT_TRUE(pane->findChildren<QLabel*>("stateLabel").isEmpty());
    EXPECT_FALSE(fs::exists(environment.dataHome / "nautilus/scripts/Kestrova"));
}

TEST_F(QuickActionsLaunchTest, ALaterLaunchWithoutAFileManagerStaysQuiet)
{
    {
        presets::Preferences store(preferencesFile());
        store.set(std::string(kNoFileManagerNoticeShownKey), true);
        ASSERT_TRUE(store.flush());
    }
    launch();
    ASSERT_TRUE(QuickActionHealthModel::shared().published());
    EXPECT_FALSE(QuickActionHealthModel::shared().health().has_value());
    ASSERT_NE(notice(), nullptr);
    EXPECT_TRUE(notice()->isHidden());
}

// Files is there but its scripts folder cannot be written: the actions are really inactive,
// and the launch names them.
TEST_F(QuickActionsLaunchTest, WithAFileManagerInactiveActionsAreStillNamed)
{
    environment.currentDesktop = "GNOME";
    environment.searchPath = {dir / "programs"};
    fs::create_directories(dir / "programs");
    test::writeScript(dir / "programs/nautilus", "exit 0\n");
    fs::create_directories(environment.dataHome / "nautilus/scripts");
    test::writeFile(environment.dataHome / "nautilus/scripts/Kestrova", "not a folder");
    launch();
    ASSERT_TRUE(QTest::qWaitFor([] { return QuickActionHealthModel::shared().published(); }, 30000));
    const auto& health = QuickActionHealthModel::shared().health();
    ASSERT_TRUE(health.has_value());
    EXPECT_FALSE(health->noFileManager);
    EXPECT_FALSE(health->needsAttention.empty());
    ASSERT_NE(notice(), nullptr);
    EXPECT_FALSE(notice()->isHidden());
    EXPECT_NE(notice()->message().toStdString().find("Quick Actions"), std::string::npos);
    EXPECT_NE(notice()->message().toStdString(), kNoFileManagerText);
    EXPECT_EQ(m_app->preferences().store().boolValue(kNoFileManagerNoticeShownKey), std::nullopt);
}

// The keyring (which the session may have to start) is first asked once the main window has
// been exposed, never while it is still being put up; it is asked all the same.
class KeyringAfterWindowTest : public AppWiringTest {
protected:
    // Notes whether the main window had been exposed when the key was first read.
    class WatchedKeyStore final : public openrouter::OpenRouterKeyStoring {
    public:
        explicit WatchedKeyStore(const std::atomic<bool>& exposed) : m_exposed(exposed) {}
        openrouter::OpenRouterKeyRead read() const override
        {
            if (m_reads++ == 0)
                m_firstReadAfterExpose = m_exposed.load();
            return openrouter::OpenRouterKeyRead::absent();
        }
        bool save(const std::string&) override { return false; }
        bool deleteKey() override { return false; }

        mutable std::atomic<int> m_reads{0};
        mutable std::atomic<bool> m_firstReadAfterExpose{false};

    private:
        const std::atomic<bool>& m_exposed;
    };

    // Sees the expose before the window itself does.
    class ExposeFilter final : public QObject {
    public:
        explicit ExposeFilter(KeyringAfterWindowTest& test) : m_test(test) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Expose && m_test.m_app && m_test.m_app->mainWindow() &&
                watched == m_test.m_app->mainWindow()->windowHandle() &&
                m_test.m_app->mainWindow()->windowHandle()->isExposed())
                m_test.m_exposed = true;
            return false;
        }

    private:
        KeyringAfterWindowTest& m_test;
    };

    std::atomic<bool> m_exposed{false};
};

TEST_F(KeyringAfterWindowTest, TheKeyIsFirstReadOnceTheMainWindowIsExposed)
{
    ExposeFilter filter(*this);
    qApp->installEventFilter(&filter);
    auto store = std::make_shared<WatchedKeyStore>(m_exposed);
    for (const bool launch : {false, true}) {
        SCOPED_TRACE(launch ? "with the launch" : "without the launch");
        m_exposed = false;
        store->m_reads = 0;
        KestrovaApp::Options options;
        options.runLaunchSequence = launch;
        options.transcriptionKeyStore = store;
        start(std::move(options));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_app->transcriptionSettings().keyPresence() == transcription::TranscriptionKeyPresence::absent; },
            10000));
        EXPECT_GT(store->m_reads.load(), 0);
        EXPECT_TRUE(store->m_firstReadAfterExpose.load());
        m_app.reset();
    }
    qApp->removeEventFilter(&filter);
}

} // namespace
} // namespace kestrova::app
