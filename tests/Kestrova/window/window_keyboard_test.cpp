// The main window by keyboard alone: Tab reaches the toolbar, the chips, Convert and each
// row's buttons; Space presses a row's focused button, Delete removes the selected row, Ctrl+O
// opens the Add Videos panel; every control has a name an assistive tool can read.
#include "tests/Kestrova/window/window_fixture.h"

#include "Kestrova/shell/content_texts.h"
#include "Kestrova/shell/drop_zone.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <filesystem>
#include <set>

namespace kestrova::app::window_test {
namespace {

class WindowKeyboard : public WindowFixture {
protected:
    void showWindow()
    {
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    QPushButton* convertButton() const { return view->findChild<QPushButton*>(QStringLiteral("convertButton")); }

    QPushButton* chip(const QString& text) const
    {
        for (QPushButton* c : view->findChildren<QPushButton*>(QStringLiteral("actionChip")))
            if (c->text() == text)
                return c;
        return nullptr;
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }
};

TEST_F(WindowKeyboard, TabReachesTheToolbarTheChipsConvertAndTheList)
{
    view->handleDroppedURLs(makeVideos("tab", 2));
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    showWindow();
    QWidget* first = view->toolBar()->widgetForAction(view->toolBar()->actions().first());
    first->setFocus(Qt::TabFocusReason);
    std::set<QWidget*> reached;
    for (int i = 0; i < 80; ++i) {
        reached.insert(QApplication::focusWidget());
        press(Qt::Key_Tab);
    }
    for (QAction* action : view->toolBar()->actions()) {
        if (action->isEnabled()) {
            EXPECT_TRUE(reached.contains(view->toolBar()->widgetForAction(action))) << action->text().toStdString();
        }
    }
    EXPECT_TRUE(reached.contains(chip(QStringLiteral("H.264"))));
    EXPECT_TRUE(reached.contains(convertButton()));
    EXPECT_TRUE(reached.contains(view->queueList()));

    // Return on the focused Convert converts.
    convertButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(model->stagedCount(), 0);
}

TEST_F(WindowKeyboard, RowButtonsTakeTabReturnAndSpeakTheirNames)
{
    view->handleDroppedURLs(makeVideos("rows", 3));
    showWindow();
    QueueListView* list = view->queueList();
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->listModel().index(1));
    ASSERT_EQ(list->focusedTarget(), -1);
    const QUuid second = model->items()[1].id;

    // A staged row: "File trim…" (off, the trim editor is not there) then "Remove".
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->focusedTarget(), 0);
    EXPECT_EQ(list->accessibleDescription().toStdString(),
              "File trim\u2026 button, unavailable: " + std::string(kTrimEditorUnavailableText));
    press(Qt::Key_Space);
    EXPECT_FALSE(model->trimEditorRequest()) << "a disabled button does nothing";
    press(Qt::Key_Tab);
    EXPECT_EQ(list->focusedTarget(), 1);
    EXPECT_EQ(list->accessibleDescription(), QStringLiteral("Remove button"));
    {
        // The keyboard's button is ringed, for the picture.
        const auto folder = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(list->grab().save(QString::fromStdString((folder / "queue-row-keyboard-focus.png").string())));
    }
    press(Qt::Key_Backtab);
    press(Qt::Key_Tab);
    press(Qt::Key_Space);
    ASSERT_EQ(model->items().size(), 2u);
    for (const auto& item : model->items())
        EXPECT_NE(item.id, second);

    // Delete removes the selected row.
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->listModel().index(0));
    const QUuid first = model->items()[0].id;
    press(Qt::Key_Delete);
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_NE(model->items()[0].id, first);

    // Tab past the last button leaves the list.
    list->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 4; ++i)
        press(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), list);
}

TEST_F(WindowKeyboard, DisabledToolbarButtonsSayWhy)
{
    showWindow();
    for (QAction* action : view->toolBar()->actions()) {
        if (action->isEnabled())
            continue;
        QWidget* button = view->toolBar()->widgetForAction(action);
        EXPECT_TRUE(button->toolTip().startsWith(action->text() + QStringLiteral(" \u2014 ")))
            << button->toolTip().toStdString();
    }
}

TEST_F(WindowKeyboard, CtrlOOpensAddVideos)
{
    showWindow();
    press(Qt::Key_O, Qt::ControlModifier);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                panel = dialog;
        return panel != nullptr;
    }, 5000));
    EXPECT_EQ(panel->objectName(), QStringLiteral("addVideosPanel"));
    panel->reject();
}

TEST_F(WindowKeyboard, EveryControlHasAnAccessibleName)
{
    view->handleDroppedURLs(makeVideos("names", 1));
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    model->appendIntakeNotice(std::string(kMissingKeyNotice));
    showWindow();
    std::vector<QWidget*> controls;
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>())
        controls.push_back(button);
    for (QLineEdit* field : view->findChildren<QLineEdit*>())
        controls.push_back(field);
    controls.push_back(view->queueList());
    controls.push_back(view->dropZone());
    for (QWidget* control : controls) {
        if (!control->isVisibleTo(view.get()))
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(face, nullptr);
        EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
            << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
}

// At both scales: Tab meets the chips before the queue, as they are shown, and every stop it
// reaches looks different while it has the focus.
class WindowKeyboardAtScale : public WindowKeyboard, public ::testing::WithParamInterface<double> {};

TEST_P(WindowKeyboardAtScale, TabMeetsTheChipsBeforeTheQueueAndEveryStopShowsItsFocus)
{
    ASSERT_TRUE(preferences.set("uiScale", GetParam()));
    view->resize(1200, 900);
    view->handleDroppedURLs(makeVideos("order", 2));
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    showWindow();
    QTest::qWait(50);
    // Once around by Tab; each stop is pictured as Tab reaches it and again once Tab moved on.
    const std::string suffix = GetParam() == 1.0 ? "-1.0x" : "-2.0x";
    const auto folder = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(folder);
    QWidget* first = nullptr;
    for (QAction* action : view->toolBar()->actions())
        if (!first && action->isEnabled())
            first = view->toolBar()->widgetForAction(action);
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), first);
    std::vector<QWidget*> order{first};
    for (int i = 0; i < 80; ++i) {
        press(Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
        order.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab comes round";
    // Round again, each stop pictured as Tab reached it and once Tab moved on. (The first stop
    // was set by hand before; only a stop reached by the keyboard draws its focus.)
    std::set<QWidget*> seen;
    for (std::size_t i = 0; i < order.size(); ++i) {
        QWidget* stop = QApplication::focusWidget();
        QTest::qWait(20);
        const QImage focused = stop->grab().toImage();
        press(Qt::Key_Tab);
        QTest::qWait(20);
        // A list steps through its rows' buttons and keeps the focus meanwhile.
        if (QApplication::focusWidget() == stop || !seen.insert(stop).second)
            continue;
        SCOPED_TRACE(stop->metaObject()->className() + std::string(" ") + stop->accessibleName().toStdString());
        EXPECT_NE(focused, stop->grab().toImage()) << "no sign of the focus";
        if (stop == convertButton()) {
            EXPECT_TRUE(focused.save(QString::fromStdString((folder / ("convert-focused" + suffix + ".png")).string())));
        }
    }
    auto at = [&](QWidget* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    const auto list = at(view->queueList());
    ASSERT_LT(list, static_cast<std::ptrdiff_t>(order.size()));
    for (QPushButton* c : view->findChildren<QPushButton*>(QStringLiteral("actionChip")))
        if (c->isEnabled()) {
            EXPECT_LT(at(c), at(convertButton())) << c->text().toStdString();
        }
    EXPECT_LT(at(convertButton()), list);
    convertButton()->setFocus(Qt::TabFocusReason);
    QTest::qWait(50);
    EXPECT_TRUE(view->grab().save(QString::fromStdString((folder / ("main-window-keyboard" + suffix + ".png")).string())));
}

// The list is a stop of its own before Tab steps through a row's buttons: the row it stands
// on is ringed, and an empty list is ringed as a whole.
TEST_P(WindowKeyboardAtScale, TheQueueListShowsItsFocusBeforeAnyRowButton)
{
    ASSERT_TRUE(preferences.set("uiScale", GetParam()));
    view->resize(1200, 900);
    showWindow();
    const auto folder = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(folder);
    const std::string suffix = GetParam() == 1.0 ? "-1.0x" : "-2.0x";
    QueueListView* list = view->queueList();
    for (const int rows : {0, 2}) {
        SCOPED_TRACE(rows);
        if (rows > 0)
            view->handleDroppedURLs(makeVideos("ring", rows));
        // The focus elsewhere first: on the batch trim's start.
        QLineEdit* field = view->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::TabFocusReason);
        ASSERT_FALSE(list->hasFocus());
        QTest::qWait(20);
        const QImage plain = list->grab().toImage();
        list->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(list->focusedTarget(), -1);
        QTest::qWait(20);
        const QImage focused = list->grab().toImage();
        EXPECT_NE(focused, plain) << "no sign of the focus";
        EXPECT_TRUE(view->grab().save(QString::fromStdString(
            (folder / ("queue-list-focus-" + std::to_string(rows) + "-rows" + suffix + ".png")).string())));
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowKeyboardAtScale, ::testing::Values(1.0, 2.0));

} // namespace
} // namespace kestrova::app::window_test
