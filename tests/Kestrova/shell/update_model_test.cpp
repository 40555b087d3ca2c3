// The update wrapper over a scripted updater: mirrored flags, the write-back rule, the menu
// command, and the log delegate's four lines.
#include "tests/Kestrova/shell/update_test_support.h"

#include "Kestrova/shell/update_log_delegate.h"
#include "Kestrova/shell/update_menu_item.h"
#include "Kestrova/shell/update_model.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>

namespace kestrova::app {
namespace {

using test::CapturedLog;

// Reports what a test sets, counts what the model asks of it.
class ScriptedBackend final : public UpdateBackend {
public:
    // Starts with the flags the test gives. It reports no changes until report() or the model's
    // own write.
    ScriptedBackend(bool canCheck, bool automatic) : m_canCheck(canCheck), m_automatic(automatic) {}

    bool isStarted() const override { return true; }
    bool canCheckForUpdates() const override { return m_canCheck; }
    bool automaticallyChecksForUpdates() const override { return m_automatic; }
    // Each write is counted, even one that repeats the held value. The change signal that follows
    // is the echo the model must not answer with another write.
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        ++writes;
        m_automatic = enabled;
        emit automaticallyChecksForUpdatesChanged(enabled); // the echo
    }
    void checkForUpdates() override { ++checks; }

    // The updater changing its own flags.
    void report(bool canCheck, bool automatic)
    {
        // Both signals are emitted even when the value is unchanged. This lets a test check that
        // the model passes on only real changes.
        m_canCheck = canCheck;
        emit canCheckForUpdatesChanged(canCheck);
        m_automatic = automatic;
        emit automaticallyChecksForUpdatesChanged(automatic);
    }

    // writes counts setAutomaticallyChecksForUpdates calls, and checks counts checkForUpdates
    // calls.
    int writes = 0;
    int checks = 0;

private:
    bool m_canCheck;
    bool m_automatic;
};

// The factory runs while the model is being built. It keeps the delegate the model hands over and
// a raw pointer to the backend, which the model then owns.
struct Fixture {
    explicit Fixture(bool canCheck = false, bool automatic = false)
        : model([&](UpdaterDelegate& given) {
              delegate = &given;
              auto made = std::make_unique<ScriptedBackend>(canCheck, automatic);
              backend = made.get();
              return made;
          })
    {
    }
    // These two fields must stay declared before model. Their nullptr initializers would otherwise
    // run after the factory had set them.
    UpdaterDelegate* delegate = nullptr;
    ScriptedBackend* backend = nullptr;
    UpdaterModel model;
};

TEST(UpdaterModel, StartsWithTheUpdatersValuesAndFollowsItsReports)
{
    Fixture stopped;
    EXPECT_FALSE(stopped.model.canCheckForUpdates());
    EXPECT_FALSE(stopped.model.automaticallyChecksForUpdates());
    // The delegate the model passes to its backend is the logging one.
    EXPECT_NE(dynamic_cast<UpdaterLogDelegate*>(stopped.delegate), nullptr);

    Fixture f(true, true);
    EXPECT_TRUE(f.model.canCheckForUpdates());
    EXPECT_TRUE(f.model.automaticallyChecksForUpdates());
    QSignalSpy canCheck(&f.model, &UpdaterModel::canCheckForUpdatesChanged);
    // Both flags change and are mirrored. Only canCheck's change is counted, and it fires once.
    f.backend->report(false, false);
    EXPECT_FALSE(f.model.canCheckForUpdates());
    EXPECT_FALSE(f.model.automaticallyChecksForUpdates());
    EXPECT_EQ(canCheck.count(), 1);
    EXPECT_EQ(f.backend->writes, 0) << "reported values are mirrored, not written back";
}

TEST(UpdaterModel, TheTogglesValueIsWrittenOnceAndItsEchoIsNotWrittenAgain)
{
    Fixture f(true, true);
    QSignalSpy changes(&f.model, &UpdaterModel::automaticallyChecksForUpdatesChanged);
    // Switching from true to false is one real change, so the backend is written exactly once and
    // the model signals once.
    f.model.setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(f.backend->writes, 1);
    EXPECT_FALSE(f.backend->automaticallyChecksForUpdates());
    EXPECT_EQ(changes.count(), 1);
    // Setting what the updater already holds writes nothing.
    f.model.setAutomaticallyChecksForUpdates(false);
    // After the first write the backend already holds false, so the model doesn't write again.
    EXPECT_EQ(f.backend->writes, 1);
}

TEST(UpdaterModel, CheckLogsAndAsksTheUpdater)
{
    CapturedLog log;
    Fixture f(true, false);
    f.model.checkForUpdates();
    EXPECT_EQ(f.backend->checks, 1);
    // The model logs the request before asking the backend, and the backend is asked exactly once.
    EXPECT_EQ(log.messages("updates"), std::vector<std::string>{"update check initiated by user"});
}

// shared() returns the same object on every call. In a test binary, which has no bundle, its
// updater is never started, so no check can begin.
TEST(UpdaterModel, TheSharedUpdaterOfAProgramWithoutABundleIsNotStarted)
{
    UpdaterModel& shared = UpdaterModel::shared();
    EXPECT_EQ(&shared, &UpdaterModel::shared());
    EXPECT_FALSE(shared.controller().isStarted());
    EXPECT_FALSE(shared.canCheckForUpdates());
}

TEST(CheckForUpdatesMenuItem, IsEnabledExactlyWhileACheckMayStart)
{
    Fixture f(false, false);
    QObject owner;
    // The action is parented to owner, and its enabled state tracks the model's
    // canCheckForUpdates.
    QAction* action = CheckForUpdatesMenuItem::create(f.model, &owner);
    EXPECT_EQ(action->text(), QStringLiteral("Check for Updates…"));
    EXPECT_FALSE(action->isEnabled());
    // A disabled QAction ignores trigger(), so no check reaches the backend.
    action->trigger();
    EXPECT_EQ(f.backend->checks, 0);

    f.backend->report(true, false);
    EXPECT_TRUE(action->isEnabled());
    action->trigger();
    EXPECT_EQ(f.backend->checks, 1);

    f.backend->report(false, false);
    EXPECT_FALSE(action->isEnabled());
}

// Each of the five callbacks writes exactly one "updates" record under the app subsystem. The
// error's description text is replaced by "<private>", and only its domain and code are shown.
TEST(UpdaterLogDelegate, WritesOneUpdatesLinePerCallbackWithTheDescriptionPrivate)
{
    CapturedLog log;
    UpdaterLogDelegate delegate;
    delegate.didFindValidUpdate({"2.1.0", std::nullopt, QUrl("https://kestrova.example/")});
    delegate.willDownloadUpdate(QUrl("https://kestrova.example/d/Kestrova-2.1.0.delta"));
    delegate.willDownloadUpdate(std::nullopt);
    delegate.didNotFindUpdate();
    // The address in the description must not appear in the log, since it stays private.
    delegate.didAbortWithError({"curl", 7, "Couldn't connect to server: 10.0.0.1"});

    const auto records = log.records("updates");
    ASSERT_EQ(records.size(), 5u);
    const std::vector<std::string> expected{
        "update found: 2.1.0",
        "update download selected: delta Kestrova-2.1.0.delta",
        "update download selected: unknown missing-filename",
        "no update available",
        "update check aborted: curl code=7 — <private>",
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].message, expected[i]);
        EXPECT_EQ(records[i].subsystem, "com.kestrova.app");
        // Only the abort, the fifth record, is logged at error level.
        EXPECT_EQ(records[i].level, i == 4 ? base::LogLevel::error : base::LogLevel::standard);
    }
}

} // namespace
} // namespace kestrova::app
