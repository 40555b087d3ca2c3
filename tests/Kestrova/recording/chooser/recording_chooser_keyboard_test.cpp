// The source picker and its chooser by keyboard, at both scales: each kind's tile (and the
// compact chip) shows when it has the focus, the chooser's stops come as shown (the sources,
// then Cancel) with no stop on the list that holds them, and once the chooser closes, by a
// choice or by Escape, the focus is back on the tile that opened it in the panel.
#include "tests/Kestrova/recording/chooser/chooser_gui_fixture.h"

#include "Kestrova/kit/default_button_policy.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/keyboard_focus_policy.h"
#include "tests/support/focus_arrives.h"

#include <QAccessible>
#include <QEvent>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {
namespace {

using app::RecordingMode;

// Calls `seen` with each widget that takes the focus while it lives.
class FocusWatch final : public QObject {
public:
    // Installed on the whole application, so every widget's FocusIn passes through it until it is
    // destroyed.
    explicit FocusWatch(std::function<void(QWidget*)> seen) : m_seen(std::move(seen)) { qApp->installEventFilter(this); }
    ~FocusWatch() override { qApp->removeEventFilter(this); }

    // Returning false lets every event go on to its target; the filter only watches.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only widgets are reported; focus events on other objects are ignored.
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            m_seen(static_cast<QWidget*>(watched));
        return false;
    }

private:
    std::function<void(QWidget*)> m_seen;
};

// Each test runs once per interface scale given by the parameter.
class ChooserKeyboardTest : public ChooserGuiTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override
    {
        // Installed in SetUp, before any test calls make(), so the panel is built under these
        // policies.
        app::keepReturnForDefaultButtons(); // as the app does
        app::keepKeyboardFocusInView();
        // The scale is stored before the panel exists; a failed set ends the test.
        ASSERT_TRUE(preferences.set("uiScale", GetParam()));
    }

    // Names screenshots by scale; any scale other than 1.0 is named 2.0x.
    std::string suffix() const { return GetParam() == 1.0 ? "-1.0x" : "-2.0x"; }

    // Forces the panel active when the window manager has not activated it within 2 s.
    void activatePanel()
    {
        panel()->activateWindow();
        if (!QTest::qWaitForWindowActive(panel(), 2000))
            QApplication::setActiveWindow(panel());
    }

    // Once round the window's Tab chain from its focus widget.
    static std::vector<QWidget*> tabRound(QWidget* window)
    {
        std::vector<QWidget*> order;
        QWidget* start = QApplication::focusWidget();
        for (int i = 0; i < 40 && QApplication::focusWidget(); ++i) {
            order.push_back(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == start || QApplication::focusWidget()->window() != window)
                break;
        }
        return order;
    }
};

TEST_P(ChooserKeyboardTest, EveryKindShowsItsFocus)
{
    make();
    activatePanel();
    for (const char* name : {"recording.source.display", "recording.source.window", "recording.source.app",
                             "recording.source.area"}) {
        SCOPED_TRACE(name);
        QToolButton* kind = tile(name);
        // Focus moves to the panel first, so each tile is grabbed without the focus before it
        // takes it.
        panel()->setFocus(Qt::OtherFocusReason);
        settle();
        const QImage plain = kind->grab().toImage();
        const QSize size = kind->size();
        // TabFocusReason, as the Tab key would give, so focus shown only for keyboard focus
        // appears.
        kind->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(kind->hasFocus());
        settle();
        // Any pixel difference counts as a sign of the focus; the size check keeps the ring from
        // growing the tile.
        EXPECT_NE(kind->grab().toImage(), plain) << "no sign of the focus";
        EXPECT_EQ(kind->size(), size) << "the ring moves the tiles";
    }
    // The screenshot shows the window tile with the focus.
    tile("recording.source.window")->setFocus(Qt::TabFocusReason);
    screenshot("recording_panel_tile_focus" + suffix());

    // The compact chip stands for all four.
    session.change([](auto& s) { s.preferences.layout = app::RecordingToolbarLayout::compact; });
    settle();
    auto* chip = find<QToolButton>("recording.source.menu");
    // isVisibleTo asks whether the chip would show with the panel, whatever the panel's own state.
    ASSERT_TRUE(chip->isVisibleTo(panel()));
    panel()->setFocus(Qt::OtherFocusReason);
    settle();
    const QImage plain = chip->grab().toImage();
    chip->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_NE(chip->grab().toImage(), plain) << "the chip shows no sign of the focus";
}

TEST_P(ChooserKeyboardTest, TabMeetsTheSourcesThenCancelAndNoBareList)
{
    // Two windows give the window kind two rows.
    session.sourceLoad.content = twoWindows();
    make();
    activatePanel();
    // Each listed kind opens the sheet by Space on its tile, as a keyboard user would.
    for (const char* name : {"recording.source.display", "recording.source.window", "recording.source.area"}) {
        SCOPED_TRACE(name);
        tile(name)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tile(name), Qt::Key_Space);
        ASSERT_TRUE(waitForSheet());
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()));
        settle();
        ASSERT_TRUE(focusArrivesIn(sheet())) << "the focus stays outside the sheet";
        QWidget* first = QApplication::focusWidget();
        ASSERT_NE(first, nullptr);
        // The first focus must be on a control, not on the scroll area that frames the rows.
        EXPECT_EQ(qobject_cast<QScrollArea*>(first), nullptr) << "the sheet opens on the list's frame";
        const std::vector<QWidget*> order = tabRound(sheet());
        std::vector<std::string> names;
        for (QWidget* stop : order)
            names.push_back(stop->objectName().toStdString());
        SCOPED_TRACE(::testing::PrintToString(names));
        for (QWidget* stop : order)
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << "a stop that shows nothing";
        // Index of the stop with that name, or order.size() when it is not in the round.
        auto at = [&](const QString& name) {
            return std::find_if(order.begin(), order.end(), [&](QWidget* w) { return w->objectName() == name; }) - order.begin();
        };
        const auto cancel = at(QStringLiteral("recording.source.cancel"));
        // Cancel must be a stop, and each target row must come before it; a row missing from the
        // round gets order.size(), which fails the check.
        ASSERT_LT(cancel, static_cast<std::ptrdiff_t>(order.size()));
        for (QPushButton* row : sheet()->findChildren<QPushButton*>()) {
            if (row->objectName().startsWith(QStringLiteral("recording.target."))) {
                EXPECT_LT(at(row->objectName()), cancel) << row->objectName().toStdString();
            }
        }
        // Only the window and area sheets are photographed, with the focus put back on the first
        // stop.
        if (std::string(name) != "recording.source.display") {
            order.front()->setFocus(Qt::TabFocusReason);
            sheetScreenshot("recording_source_chooser_keyboard-" + std::string(app::rawValue(sheet()->mode())) + suffix());
        }
        // Escape closes the sheet; the next kind waits until the presenter holds no dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return presenter.currentDialog() == nullptr;
        }));
    }
}

// From the first Tab after the chooser opens, at each fresh opening, Tab goes round the search
// field, the rows and Cancel and nothing else: no stop in another window, none without a name
// for a screen reader to read, none left out.
TEST_P(ChooserKeyboardTest, TheFirstTabsGoRoundTheSearchTheRowsAndCancel)
{
    session.sourceLoad.content = twoWindows();
    make();
    // Three fresh openings, since the order must hold each time the sheet is built.
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        activatePanel();
        QToolButton* kind = tile("recording.source.window");
        kind->setFocus(Qt::TabFocusReason);
        QTest::keyClick(kind, Qt::Key_Space);
        ASSERT_TRUE(waitForSheet());
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()));
        ASSERT_TRUE(focusArrivesIn(sheet()));
        settle();
        // The expected ring: search field, one row per shown target in the sheet's order, then
        // Cancel.
        std::vector<std::string> round{"recording.source.search"};
        for (const app::RecordingTarget& shown : sheet()->shownTargets())
            round.push_back("recording.target." + shown.id());
        round.push_back("recording.source.cancel");
        // Two windows give two rows, so four stops.
        ASSERT_EQ(round.size(), 4u);
        auto describe = [&](QWidget* widget) {
            const std::string name = widget->objectName().isEmpty() ? std::string(widget->metaObject()->className())
                                                                    : widget->objectName().toStdString();
            // Stops in other windows are marked, so a mismatch shows where the focus went.
            return (widget->window() == sheet() ? "" : "outside: ") + name;
        };
        // Every widget the focus reaches on the way, also one that hands it straight on: a screen
        // reader hears of each.
        std::vector<std::string> unnamed;
        // Watches only while the Tabs are pressed; each widget the focus touches, even one that
        // passes it on, must have an accessible name.
        auto watch = std::make_unique<FocusWatch>([&](QWidget* now) {
            if (QAccessible::queryAccessibleInterface(now)->text(QAccessible::Name).isEmpty())
                unnamed.push_back(describe(now));
        });
        // Where the focus stands, then each Tab's stop: twice round and one more.
        std::vector<std::string> stops;
        // Ten readings: the starting focus and the stop after each of nine Tabs; a tenth Tab is
        // pressed but not read.
        for (std::size_t i = 0; i <= 2 * round.size() + 1; ++i) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus) << "no focus after " << i << " Tabs";
            stops.push_back(describe(focus));
            QTest::keyClick(focus, Qt::Key_Tab);
            settle();
        }
        // Removed before the checks so later focus changes, such as by Escape, are not counted.
        watch.reset();
        SCOPED_TRACE(::testing::PrintToString(stops));
        EXPECT_EQ(unnamed, std::vector<std::string>{}) << "the focus reached these with no name";
        // The sheet may open on any stop of the ring; from there each reading must follow the
        // ring, wrapping after Cancel: opening on the first row, the stops read row, row, Cancel,
        // search, row and so on.
        const auto start = std::find(round.begin(), round.end(), stops.front());
        ASSERT_NE(start, round.end()) << "the chooser opens on " << stops.front();
        for (std::size_t i = 0; i < stops.size(); ++i)
            EXPECT_EQ(stops[i], round[(static_cast<std::size_t>(start - round.begin()) + i) % round.size()]) << i << " Tabs";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return presenter.currentDialog() == nullptr;
        }));
    }
}

// A chooser closed without a choice, by Cancel or by Escape, leaves the tiles as they were
// before it opened: drawn enabled in the active panel, the focus on the tile that opened it
// with its ring in the accent colour.
TEST_P(ChooserKeyboardTest, TheTilesLookAsBeforeOnceTheChooserIsCancelled)
{
    session.sourceLoad.content = twoWindows();
    make();
    activatePanel();
    QToolButton* window = tile("recording.source.window");
    window->setFocus(Qt::TabFocusReason);
    settle();
    // The tiles' common parent is grabbed whole, so a change on any tile shows.
    QWidget* tiles = window->parentWidget();
    // Taken with the focus already on the window tile, so its ring is part of the picture.
    const QImage before = tiles->grab().toImage();
    enum class Cancel { button, escape };
    // Both closings run on the same panel; the second starts from where the first left it.
    for (const Cancel cancel : {Cancel::button, Cancel::escape}) {
        SCOPED_TRACE(cancel == Cancel::button ? "Cancel" : "Escape");
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(waitForSheet());
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()));
        ASSERT_TRUE(focusArrivesIn(sheet()));
        if (cancel == Cancel::button)
            QTest::mouseClick(sheet()->findChild<QPushButton*>(QStringLiteral("recording.source.cancel")), Qt::LeftButton);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return presenter.currentDialog() == nullptr;
        }));
        // The panel must be active again before the focus and the drawing are checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == panel(); }, 2000));
        EXPECT_EQ(QApplication::focusWidget(), window);
        // Retried for up to 3 s while the tiles redraw; the screenshot is saved whether or not
        // they match, before the result is checked.
        const bool same = waitUntil(
            [&] {
                settle();
                return tiles->grab().toImage() == before;
            },
            std::chrono::seconds(3));
        screenshot("recording_panel_tiles_after_cancel-" + std::string(cancel == Cancel::button ? "button" : "escape")
                   + suffix());
        EXPECT_TRUE(same) << "the tiles are drawn otherwise than before the chooser opened";
        for (QToolButton* each : tiles->findChildren<QToolButton*>())
            EXPECT_TRUE(each->isEnabled()) << each->objectName().toStdString();
    }
    // Neither closing chose anything.
    EXPECT_FALSE(session.selected);
}

// Another window of the application is up, as the main window is when the panel opens.
TEST_P(ChooserKeyboardTest, TheFocusComesBackToTheTileOnceTheChooserCloses)
{
    session.sourceLoad.content = twoWindows();
    // Lives through the whole test, so each time the sheet closes there is another window of the
    // app that could become active instead of the panel.
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("Kestrova"));
    mainWindow.resize(400, 300);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    make();
    enum class Close { escape, choice };
    for (Close close : {Close::escape, Close::choice}) {
        SCOPED_TRACE(close == Close::escape ? "Escape" : "a choice");
        activatePanel();
        QToolButton* window = tile("recording.source.window");
        window->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(waitForSheet());
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()));
        if (close == Close::escape) {
            ASSERT_TRUE(focusArrivesIn(sheet()))
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            // Takes the first row whose name marks a window target; Space on it makes the choice.
            QPushButton* row = nullptr;
            for (QPushButton* button : sheet()->findChildren<QPushButton*>())
                if (!row && button->objectName().startsWith(QStringLiteral("recording.target.window-")))
                    row = button;
            ASSERT_TRUE(row);
            row->setFocus(Qt::TabFocusReason);
            QTest::keyClick(row, Qt::Key_Space);
        }
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return presenter.currentDialog() == nullptr;
        }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == panel(); }, 2000))
            << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
        EXPECT_EQ(QApplication::focusWidget(), window);
    }
    // Only the choice pass selects, so a selection must exist after the loop.
    EXPECT_TRUE(session.selected);
}

// Every parameterised test above runs at scale 1.0 and at 2.0.
INSTANTIATE_TEST_SUITE_P(Scales, ChooserKeyboardTest, ::testing::Values(1.0, 2.0));

} // namespace
} // namespace kestrova::test
