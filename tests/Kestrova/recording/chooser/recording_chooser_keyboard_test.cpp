// The source picker and its chooser by keyboard, at both scales: each kind's tile (and the
// compact chip) shows when it has the focus, the chooser's stops come as shown (the sources,
// then Cancel) with no stop on the list that holds them, and once the chooser closes, by a
// choice or by Escape, the focus is back on the tile that opened it in the panel.
#include "tests/Kestrova/recording/chooser/chooser_gui_fixture.h"

#include "Kestrova/kit/default_button_policy.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/keyboard_focus_policy.h"
#include "tests/support/focus_arrives.h"

#include <QPushButton>
#include <QScrollArea>

#include <string>
#include <vector>

namespace kestrova::test {
namespace {

using app::RecordingMode;

class ChooserKeyboardTest : public ChooserGuiTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override
    {
        app::keepReturnForDefaultButtons(); // as the app does
        app::keepKeyboardFocusInView();
        ASSERT_TRUE(preferences.set("uiScale", GetParam()));
    }

    std::string suffix() const { return GetParam() == 1.0 ? "-1.0x" : "-2.0x"; }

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
        panel()->setFocus(Qt::OtherFocusReason);
        settle();
        const QImage plain = kind->grab().toImage();
        const QSize size = kind->size();
        kind->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(kind->hasFocus());
        settle();
        EXPECT_NE(kind->grab().toImage(), plain) << "no sign of the focus";
        EXPECT_EQ(kind->size(), size) << "the ring moves the tiles";
    }
    tile("recording.source.window")->setFocus(Qt::TabFocusReason);
    screenshot("recording_panel_tile_focus" + suffix());

    // The compact chip stands for all four.
    session.change([](auto& s) { s.preferences.layout = app::RecordingToolbarLayout::compact; });
    settle();
    auto* chip = find<QToolButton>("recording.source.menu");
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
    session.sourceLoad.content = twoWindows();
    make();
    activatePanel();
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
        EXPECT_EQ(qobject_cast<QScrollArea*>(first), nullptr) << "the sheet opens on the list's frame";
        const std::vector<QWidget*> order = tabRound(sheet());
        std::vector<std::string> names;
        for (QWidget* stop : order)
            names.push_back(stop->objectName().toStdString());
        SCOPED_TRACE(::testing::PrintToString(names));
        for (QWidget* stop : order)
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << "a stop that shows nothing";
        auto at = [&](const QString& name) {
            return std::find_if(order.begin(), order.end(), [&](QWidget* w) { return w->objectName() == name; }) - order.begin();
        };
        const auto cancel = at(QStringLiteral("recording.source.cancel"));
        ASSERT_LT(cancel, static_cast<std::ptrdiff_t>(order.size()));
        for (QPushButton* row : sheet()->findChildren<QPushButton*>()) {
            if (row->objectName().startsWith(QStringLiteral("recording.target."))) {
                EXPECT_LT(at(row->objectName()), cancel) << row->objectName().toStdString();
            }
        }
        if (std::string(name) != "recording.source.display") {
            order.front()->setFocus(Qt::TabFocusReason);
            sheetScreenshot("recording_source_chooser_keyboard-" + std::string(app::rawValue(sheet()->mode())) + suffix());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return presenter.currentDialog() == nullptr;
        }));
    }
}

// Another window of the application is up, as the main window is when the panel opens.
TEST_P(ChooserKeyboardTest, TheFocusComesBackToTheTileOnceTheChooserCloses)
{
    session.sourceLoad.content = twoWindows();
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
    EXPECT_TRUE(session.selected);
}

INSTANTIATE_TEST_SUITE_P(Scales, ChooserKeyboardTest, ::testing::Values(1.0, 2.0));

} // namespace
} // namespace kestrova::test
