// The Recording pane over the fake session: the layout cards and the note of a pending change,
// the guide button with and without a pending question, the diagnostics button's states with
// the accessory discovery held back during a take, the pane's size, and a build without a
// session.
#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/artifacts.h"
#include "tests/support/screen_reader_actions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "Kestrova/recording/guide/recording_settings_view.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/main_executor.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <mutex>

namespace kestrova::test {
namespace {

using app::RecordingPhase;
using app::RecordingToolbarLayout;

// Stands in for the system clipboard: keeps the last text and counts every write, so a test can
// tell a copied report (writes rises) from a dropped one (writes stays 0).
class FakeClipboard final : public app::Clipboard {
public:
    void setText(const QString& text) override
    {
        // Every call counts, even one that stores the same text again.
        ++writes;
        m_text = text;
    }
    QString text() const override { return m_text; }
    int writes = 0;

private:
    QString m_text;
};

// The accessory discovery, held until the test lets it finish.
class HeldDiscovery {
public:
    // Records whether discovery was asked for before blocking, so the test can read that flag
    // while the call is still held; it then waits until release() and appends an accessories
    // section when discovery was asked for, or the word "deferred" when it was not.
    std::string append(std::string text, bool discover)
    {
        std::unique_lock lock(m_mutex);
        m_discover.push_back(discover);
        m_changed.notify_all();
        // The predicate also covers a release that came before this wait began and wakeups with no
        // release behind them.
        m_changed.wait(lock, [this] { return m_released; });
        // Each release lets exactly one append through; the next one blocks again until the test
        // releases it.
        m_released = false;
        return text + (discover ? "Accessories\n----\nnone\n\n" : "deferred\n\n");
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Returns a copy taken under the lock, so the test can poll it while an append runs elsewhere.
    std::vector<bool> discoveries()
    {
        std::lock_guard lock(m_mutex);
        return m_discover;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::vector<bool> m_discover;
};

// Members are declared in the order they depend on each other: the store's file lives in dir, and
// preferences wraps store. Each pane is a local of a test body, so it is destroyed before the
// session, preferences and clipboard it points to.
class RecordingSettingsViewTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    FakeRecordingSession session;
    // Work posted to this executor runs only when the test calls drain(), so the test decides when
    // a finished report reaches the pane.
    std::shared_ptr<app::ManualExecutor> executor = std::make_shared<app::ManualExecutor>();
    FakeClipboard clipboard;
    HeldDiscovery discovery;
    int controlsShown = 0;

    // Passing false for withSession gives the pane a null session; passing false for
    // withDiagnostics leaves both builders empty. The last test uses both to check the disabled
    // controls.
    std::unique_ptr<app::RecordingSettingsView> make(bool withSession = true, bool withDiagnostics = true)
    {
        app::RecordingDiagnosticsBuilders diagnostics;
        if (withDiagnostics) {
            // A fixed displays section, so the diagnostics test can check that the copied text
            // starts with it.
            diagnostics.displaysReport = [] { return std::string("Recording displays\n----\nDisplay 1\n\n"); };
            // The accessories builder blocks inside HeldDiscovery until the test releases it,
            // which keeps the button in its collecting state for as long as the test needs.
            diagnostics.appendAccessories = [this](std::string text, bool discover) {
                return discovery.append(std::move(text), discover);
            };
        }
        auto pane = std::make_unique<app::RecordingSettingsView>(app::RecordingSettingsServices{
            .session = withSession ? &session : nullptr,
            .showControls = [this] { ++controlsShown; },
            .preferences = &preferences,
            .executor = executor,
            .clipboard = &clipboard,
            .diagnostics = std::move(diagnostics)});
        // The pane is shown and exposed before it is returned, so clicks reach a real window and
        // isVisible() on its child widgets means something.
        pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        return pane;
    }
    void screenshot(QWidget* pane, const std::string& name)
    {
        // Lets pending layout and paint work finish before the grab.
        QApplication::processEvents();
        // The whole column, not only what the pane's height shows.
        static_cast<app::RecordingSettingsView*>(pane)->widget()->grab().save(QString::fromStdString((artifacts() / ("recording_settings_" + name + ".png")).string()));
    }
    // Gives (expanded selected, compact selected); a fresh pane gives (true, false).
    static std::pair<bool, bool> selection(const app::RecordingSettingsView& pane)
    {
        return {pane.card(RecordingToolbarLayout::expanded)->isSelected(),
                pane.card(RecordingToolbarLayout::compact)->isSelected()};
    }
};

// A fresh pane selects expanded. Clicking compact saves once, giving (false, true). Pressing Space
// on the already selected compact card saves a second time and leaves the selection as it was.
TEST_F(RecordingSettingsViewTest, ExpandedIsSelectedFirstAndACardStoresItsLayoutAtOnce)
{
    auto pane = make();
    EXPECT_EQ(selection(*pane), std::pair(true, false));
    EXPECT_EQ(pane->card(RecordingToolbarLayout::expanded)->accessibleName(),
              QStringLiteral("Expanded toolbar layout"));
    EXPECT_EQ(pane->card(RecordingToolbarLayout::expanded)->accessibleDescription(), QStringLiteral("Selected"));
    EXPECT_EQ(pane->card(RecordingToolbarLayout::compact)->accessibleDescription(), QStringLiteral("Not selected"));
    screenshot(pane.get(), "pane");

    QTest::mouseClick(pane->card(RecordingToolbarLayout::compact), Qt::LeftButton);
    EXPECT_EQ(session.state().preferences.layout, RecordingToolbarLayout::compact);
    EXPECT_EQ(session.preferenceSaves, 1);
    EXPECT_EQ(selection(*pane), std::pair(false, true));
    // The note is tied to a running take, and this session has no take.
    EXPECT_FALSE(pane->pendingLayoutNote()->isVisible()) << "no take runs: the toolbar switches at once";
    // The selected card again stores the same value again; the keyboard reaches the cards.
    pane->card(RecordingToolbarLayout::compact)->setFocus();
    QTest::keyClick(pane->card(RecordingToolbarLayout::compact), Qt::Key_Space);
    EXPECT_EQ(session.preferenceSaves, 2);
    EXPECT_EQ(selection(*pane), std::pair(false, true));
}

// The two cards are one choice: radio buttons, the chosen one checked, pressed as a click.
TEST_F(RecordingSettingsViewTest, ScreenReadersHearTheCardsAsOneChoiceOfTwo)
{
    auto pane = make();
    QAccessibleInterface* expanded = QAccessible::queryAccessibleInterface(pane->card(RecordingToolbarLayout::expanded));
    QAccessibleInterface* compact = QAccessible::queryAccessibleInterface(pane->card(RecordingToolbarLayout::compact));
    // Both interfaces must exist before they are dereferenced below.
    ASSERT_TRUE(expanded && compact);
    EXPECT_EQ(expanded->role(), QAccessible::RadioButton);
    EXPECT_EQ(compact->role(), QAccessible::RadioButton);
    EXPECT_EQ(expanded->text(QAccessible::Name), QStringLiteral("Expanded toolbar layout"));
    EXPECT_TRUE(expanded->state().checkable);
    EXPECT_TRUE(expanded->state().checked);
    EXPECT_FALSE(compact->state().checked);
    ASSERT_NE(compact->actionInterface(), nullptr);
    ASSERT_TRUE(compact->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The press is not checked at once: the test keeps turning the event loop until the save count
    // reaches 1.
    compact->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return session.preferenceSaves == 1;
    }));
    EXPECT_EQ(session.state().preferences.layout, RecordingToolbarLayout::compact);
    EXPECT_TRUE(compact->state().checked);
    EXPECT_FALSE(expanded->state().checked);
    // The chosen one pressed again stays chosen.
    compact->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return session.preferenceSaves == 2;
    }));
    EXPECT_TRUE(compact->state().checked);
    EXPECT_FALSE(expanded->state().checked);
}

// Toggle, the action a screen reader runs on a radio button, chooses a layout as a click does:
// the layout is stored, the card reads as checked and the other as not.
TEST_F(RecordingSettingsViewTest, AScreenReadersToggleChoosesTheLayoutAsAClickDoes)
{
    // The layouts go compact, expanded, expanded, so saves runs 1, 2, 3. The third round toggles a
    // card that is already chosen and checks that it stays chosen and is still stored.
    auto pane = make();
    int saves = 0;
    for (const RecordingToolbarLayout layout :
         {RecordingToolbarLayout::compact, RecordingToolbarLayout::expanded, RecordingToolbarLayout::expanded}) {
        SCOPED_TRACE(std::string(app::rawValue(layout)));
        // The other card is the one that must read as not checked after the toggle.
        const RecordingToolbarLayout other = layout == RecordingToolbarLayout::compact ? RecordingToolbarLayout::expanded
                                                                                      : RecordingToolbarLayout::compact;
        QAccessibleInterface* chosen = QAccessible::queryAccessibleInterface(pane->card(layout));
        QAccessibleInterface* left = QAccessible::queryAccessibleInterface(pane->card(other));
        // doScreenReaderAction returns false when the card does not offer the action, which gives
        // the "no Toggle" message.
        ASSERT_TRUE(doScreenReaderAction(chosen, QAccessibleActionInterface::toggleAction())) << "no Toggle";
        ++saves;
        ASSERT_TRUE(waitUntil([&] {
            QApplication::processEvents();
            return session.preferenceSaves == saves;
        }));
        EXPECT_EQ(session.state().preferences.layout, layout);
        EXPECT_TRUE(chosen->state().checked);
        EXPECT_FALSE(left->state().checked);
        // For compact the expected pair is (false, true); for expanded it is (true, false).
        EXPECT_EQ(selection(*pane), std::pair(layout == RecordingToolbarLayout::expanded,
                                              layout == RecordingToolbarLayout::compact));
    }
    // A card that cannot be chosen offers nothing to run.
    pane->card(RecordingToolbarLayout::compact)->setEnabled(false);
    // Once disabled, the card must not list Toggle among its actions.
    EXPECT_FALSE(screenReaderActions(QAccessible::queryAccessibleInterface(pane->card(RecordingToolbarLayout::compact)))
                     .contains(QAccessibleActionInterface::toggleAction()));
}

// During a take the cards show the saved layout and the note says when it applies.
TEST_F(RecordingSettingsViewTest, ALayoutChosenDuringATakeIsNotedUntilTheTakeEnds)
{
    // The take starts with activePreferences equal to the saved ones, so no note is due until a
    // different layout is chosen.
    session.change([](auto& s) {
        s.phase = RecordingPhase::recording;
        s.activePreferences = s.preferences;
    });
    auto pane = make();
    EXPECT_FALSE(pane->pendingLayoutNote()->isVisible());
    QTest::mouseClick(pane->card(RecordingToolbarLayout::compact), Qt::LeftButton);
    EXPECT_EQ(selection(*pane), std::pair(false, true));
    // The saved layout, compact, now differs from the one the running take uses, so the note
    // appears.
    EXPECT_TRUE(pane->pendingLayoutNote()->isVisible());
    EXPECT_EQ(pane->pendingLayoutNote()->text(), QStringLiteral("Layout changes apply after this recording ends."));
    screenshot(pane.get(), "pending_layout");
    // Ending the take clears activePreferences, and the note hides from the session change alone,
    // with no input on the pane.
    session.change([](auto& s) {
        s.phase = RecordingPhase::saved;
        s.activePreferences.reset();
    });
    EXPECT_FALSE(pane->pendingLayoutNote()->isVisible());
}

// While a confirmation (here discard) is pending, the guide button still shows the controls but
// does not open the guide. Once the confirmation is cleared, one click does both.
TEST_F(RecordingSettingsViewTest, GuideButtonShowsThePanelAndTheGuideUnlessAQuestionWaits)
{
    auto pane = make();
    session.change([](auto& s) { s.confirmation = app::RecordingConfirmation::discard; });
    QTest::mouseClick(pane->guideButton(), Qt::LeftButton);
    EXPECT_EQ(controlsShown, 1);
    EXPECT_FALSE(session.state().showingGuide);

    session.change([](auto& s) { s.confirmation.reset(); });
    QTest::mouseClick(pane->guideButton(), Qt::LeftButton);
    EXPECT_EQ(controlsShown, 2);
    EXPECT_TRUE(session.state().showingGuide);
}

// idle → collecting (disabled) → copied (enabled) → collecting again; discovery waits for the
// take to end.
TEST_F(RecordingSettingsViewTest, DiagnosticsButtonStatesAndTheDeferredDiscovery)
{
    // Each case gives the phase to set before the click, the discovery flag the builder should
    // receive, and a piece of text the clipboard must contain.
    struct Case {
        RecordingPhase phase;
        bool discover;
        const char* accessories;
    };
    auto pane = make();
    QPushButton* button = pane->diagnosticsButton();
    EXPECT_EQ(button->text(), QStringLiteral("Copy recording diagnostics"));
    EXPECT_TRUE(button->isEnabled());
    int round = 0;
    // Round 0 runs during a take: no discovery, so "deferred" is copied. Round 1 runs after the
    // take is saved: discovery happens, so the accessories heading is copied.
    for (const Case& c : {Case{RecordingPhase::recording, false, "deferred"},
                          Case{RecordingPhase::saved, true, "Accessories\n----\n"}}) {
        SCOPED_TRACE(std::string(app::rawValue(c.phase)));
        session.change([&](auto& s) { s.phase = c.phase; });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(button->text(), QStringLiteral("Collecting diagnostics\u2026"));
        // The button stays disabled while collecting, so a second click cannot start another
        // report.
        EXPECT_FALSE(button->isEnabled());
        if (round == 0)
            screenshot(pane.get(), "collecting");
        // Waits until the builder has been entered once per round; in round 1 that means two
        // recorded flags.
        ASSERT_TRUE(waitUntil([&] { return discovery.discoveries().size() == static_cast<std::size_t>(round + 1); }));
        EXPECT_EQ(discovery.discoveries().back(), c.discover);
        // The builder returns only after this release, and its result reaches the pane only
        // through the executor.
        discovery.release();
        // The builder finishes after the release, so the test drains repeatedly until at least one
        // posted task has run.
        ASSERT_TRUE(waitUntil([&] { return executor->drain() > 0; }));
        EXPECT_EQ(button->text(), QStringLiteral("Recording diagnostics copied"));
        EXPECT_TRUE(button->isEnabled());
        const std::string copied = clipboard.text().toStdString();
        // Using rfind from position 0 makes this a prefix check: the displays section must come
        // first.
        EXPECT_EQ(copied.rfind("Recording displays\n----\nDisplay 1\n\n", 0), 0u) << copied;
        EXPECT_NE(copied.find(c.accessories), std::string::npos) << copied;
        ++round;
    }
    // One copy per round, so two writes in all.
    EXPECT_EQ(clipboard.writes, 2);
}

// A pane closed while its report is collected drops the report.
TEST_F(RecordingSettingsViewTest, APaneClosedWhileCollectingDropsTheReport)
{
    // The builder is released, and the pane is destroyed before the executor is drained. The
    // completion task therefore runs after the pane is gone, and the clipboard must stay
    // unwritten.
    auto pane = make();
    QTest::mouseClick(pane->diagnosticsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !discovery.discoveries().empty(); }));
    discovery.release();
    pane.reset();
    executor->drain();
    EXPECT_EQ(clipboard.writes, 0);
}

TEST_F(RecordingSettingsViewTest, PaneSizeFollowsTheScaleUpToItsHeightCap)
{
    // At scale 1 the size is 560 by 420. At scale 2 the width doubles to 1120, but the height
    // stops at 640 instead of 840.
    EXPECT_EQ(app::RecordingSettingsView::paneSize(1.0), QSize(560, 420));
    EXPECT_EQ(app::RecordingSettingsView::paneSize(2.0), QSize(1120, 640));
    auto pane = make();
    EXPECT_EQ(pane->size(), QSize(560, 420));
    // Changing the scale through LivePreferences resizes the pane that is already shown, once
    // events are processed.
    preferences.set(std::string(app::kUIScaleKey), 2.0);
    QApplication::processEvents();
    EXPECT_EQ(pane->size(), QSize(1120, 640));
}

// Without a session or diagnostics nothing leads nowhere: the controls say why they are off,
// and the instructions can still be copied.
TEST_F(RecordingSettingsViewTest, WithoutSessionOrDiagnosticsTheirControlsAreDisabledWithAReason)
{
    // The pane is built with a null session and empty diagnostics builders.
    auto pane = make(false, false);
    // The casts give the initializer list a single element type, QWidget*.
    for (QWidget* control : {static_cast<QWidget*>(pane->card(RecordingToolbarLayout::expanded)),
                             static_cast<QWidget*>(pane->card(RecordingToolbarLayout::compact)),
                             static_cast<QWidget*>(pane->guideButton())}) {
        EXPECT_FALSE(control->isEnabled());
        EXPECT_EQ(control->toolTip(), QStringLiteral("Screen recording is not in this build yet."));
    }
    EXPECT_FALSE(pane->diagnosticsButton()->isEnabled());
    EXPECT_EQ(pane->diagnosticsButton()->toolTip(), QStringLiteral("Recording diagnostics are not in this build yet."));
    // Copying the instructions needs neither a session nor diagnostics, so it still writes once.
    EXPECT_TRUE(pane->copyInstructionsButton()->isEnabled());
    QTest::mouseClick(pane->copyInstructionsButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard.writes, 1);
}

} // namespace
} // namespace kestrova::test
