// The trim editor by keyboard in the assembled application, at scale 1 and 2: Return applies
// whatever button the mouse last clicked or Tab left on, Escape in visual editing closes the
// editor as its Cancel does, Return in "Suggest cuts…" uses the suggestions wherever the focus
// went, Tab follows the sheet as shown, the pickers are announced with label and value, and
// fifty quick presses of Forward One Frame, by key or by a screen reader, move fifty frames.
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"
#include "Kestrova/shell/queue_row_delegate.h"
#include "Kestrova/trim/keyframe_panel.h"
#include "Kestrova/trim/video/preview_player.h"
#include "Kestrova/trim/preview_widget.h"
#include "Kestrova/trim/silence_suggestions_sheet.h"
#include "Kestrova/trim/split_clip_editor.h"
#include "Kestrova/trim/trim_editor_presenter.h"
#include "Kestrova/trim/trim_editor_sheet.h"

#include "tests/support/hidden_by_scrolling.h"
#include "tests/support/app_at_scale.h"
#include "tests/support/artifacts.h"
#include "tests/support/default_buttons.h"
#include "tests/support/focus_arrives.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/presented_dialog.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

namespace kestrova::app {
namespace {

constexpr int kLong = 60000;

class TrimEditorKeys : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override
    {
        KestrovaApp::Options options =
            test::appOptionsAtScale(dir.path(), GetParam(), parts, [this] { app->openSettings(); });
        app = std::make_unique<KestrovaApp>(std::move(options));
        app->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
        // Ten frames a second; a tone for a second and a half, then as long a silence, four times.
        clip = dir / "talk.mp4";
        test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=12", "-f", "lavfi", "-i",
                         "aevalsrc=if(lt(mod(t\\,3)\\,1.5)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=12", "-c:v",
                         "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac",
                         "-shortest", clip.string()});
        auto* view = qobject_cast<ContentView*>(app->mainWindow()->content());
        view->handleDroppedURLs({QUrl::fromLocalFile(QString::fromStdString(clip.string()))});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->queue().items().empty(); }, 5000));
        id = app->queue().items().back().id;
    }

    // Opens the editor with the row's own trim control, as a click on it does.
    TrimEditorSheet* open()
    {
        auto* view = qobject_cast<ContentView*>(app->mainWindow()->content());
        QueueListView& list = *view->queueList();
        const QModelIndex index = list.listModel().index(0);
        auto& delegate = list.rowDelegate();
        const auto layout = delegate.rowLayout(list.visualRect(index), index);
        for (const auto& target : delegate.targets(layout, index)) {
            if (target.name.startsWith(QStringLiteral("File trim"))) {
                EXPECT_TRUE(delegate.activate(layout, target, &list.listModel(), index));
            }
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return app->trimEditors().sheet() && app->trimEditors().sheet()->isVisible(); }, 5000));
        TrimEditorSheet* sheet = app->trimEditors().sheet();
        if (sheet) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
        }
        return sheet;
    }

    // Waits for the automatic visual editing, then leaves it with the preview's Cancel and opens
    // "More trim options".
    static void detailed(TrimEditorSheet& sheet)
    {
        TrimEditor& editor = sheet.editor();
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.trimmingVisually(); }, kLong));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.preview()->cancelButton()->isVisible(); }, 5000));
        QTest::mouseClick(sheet.preview()->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually() && editor.previewReady(); }, kLong));
        if (!sheet.controls().moreOptions->isChecked())
            QTest::mouseClick(sheet.controls().moreOptions, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.controls().addClip->isVisible(); }, 5000));
    }

    // Clicks "Suggest cuts…" in the detailed editor and waits for its sheet to be active.
    void openSuggestCuts(TrimEditorSheet& sheet, QDialog*& dialog)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.controls().suggestCuts->isVisible(); }, 5000));
        QTest::mouseClick(sheet.controls().suggestCuts, Qt::LeftButton);
        dialog = test::presentedDialog<QDialog>(app->presenter(), [](const QDialog& shown) {
            return shown.findChild<TrimSuggestions*>() != nullptr;
        });
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        ASSERT_TRUE(test::focusArrivesIn(dialog));
    }

    static void press(Qt::Key key)
    {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, key);
    }

    void save(QWidget* window, const std::string& name)
    {
        QTest::qWait(150);
        const std::string scale = GetParam() == 1.0 ? "-1.0x" : "-2.0x";
        const QString file = QString::fromStdString((test::artifacts() / (name + scale + ".png")).string());
        EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
    }

    const QueueItem& item() const { return *app->queue().item(id); }

    test::TempDir dir;
    QueueWindowParts parts; // outlives the app
    std::unique_ptr<KestrovaApp> app;
    std::filesystem::path clip;
    QUuid id;
};

TEST_P(TrimEditorKeys, EscapeInVisualEditingClosesTheEditorAsItsCancelDoes)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->editor().trimmingVisually(); }, kLong));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview()->trimButton()->isVisible(); }, 5000));
    EXPECT_TRUE(sheet->preview()->isAncestorOf(QApplication::focusWidget())) << "the handles have the focus";
    save(sheet, "trim-editor-visual-editing");
    press(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 5000)) << "one Escape closes it";
    EXPECT_FALSE(item().pendingTrim);
    EXPECT_FALSE(item().pendingClips);
}

// Ending visual editing hides its buttons; the keyboard stays on the picture and the column
// stays where it was, whether Return or the preview's Cancel ends it.
TEST_P(TrimEditorKeys, LeavingVisualEditingKeepsTheFocusOnThePictureAndTheColumnInPlace)
{
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "Return" : "Cancel");
        QPointer<TrimEditorSheet> sheet = open();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->editor().trimmingVisually(); }, kLong));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview()->trimButton()->isVisible(); }, 5000));
        QScrollBar* column = nullptr;
        for (auto* scroll : sheet->findChildren<QScrollArea*>())
            if (scroll->widget() && scroll->widget()->isAncestorOf(sheet->controls().moreOptions))
                column = scroll->verticalScrollBar();
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->value(), 0) << "the editor opens at the top of its column";
        if (confirm)
            press(Qt::Key_Return);
        else
            QTest::mouseClick(sheet->preview()->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->editor().trimmingVisually(); }, kLong));
        QTest::qWait(50);
        EXPECT_EQ(QApplication::focusWidget(), sheet->preview()->playButton());
        EXPECT_EQ(column->value(), 0) << "the column followed the focus handed on";
        sheet->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->trimEditors().sheet(); }, 5000));
    }
}

TEST_P(TrimEditorKeys, ReturnAppliesAfterAClickOnAnotherButton)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    EXPECT_EQ(test::defaultButtonProblems(sheet, QStringLiteral("Apply")), "");
    QTest::mouseClick(sheet->controls().addClip, Qt::LeftButton);
    ASSERT_EQ(sheet->editor().clips().size(), 2u);
    ASSERT_EQ(QApplication::focusWidget(), sheet->controls().addClip);
    ASSERT_TRUE(sheet->controls().apply->isEnabled());
    save(sheet, "trim-editor-after-add-clip");
    press(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 5000)) << "Return is Apply";
    ASSERT_TRUE(item().pendingClips);
    EXPECT_EQ(item().pendingClips->size(), 2u) << "no third clip was added";
}

// Tab left on "Split…": Return is still Apply and opens no split sheet.
TEST_P(TrimEditorKeys, ReturnAppliesWithTheFocusOnSplit)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    ASSERT_TRUE(sheet->controls().apply->isEnabled());
    sheet->controls().split->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), sheet->controls().split);
    press(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 5000)) << "Return is Apply";
    EXPECT_EQ(app->presenter().currentDialog(), nullptr) << "a sheet opened over the editor";
}

TEST_P(TrimEditorKeys, ReturnInSuggestCutsUsesTheSuggestionsWhereverTheFocusWent)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    QDialog* dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(openSuggestCuts(*sheet, dialog));
    auto* suggestions = dialog->findChild<TrimSuggestions*>();
    ASSERT_NE(suggestions, nullptr);
    auto buttonTitled = [&](const QString& prefix) -> QPushButton* {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text().startsWith(prefix))
                return b;
        return nullptr;
    };
    QPushButton* analyze = buttonTitled(QStringLiteral("Analyze"));
    ASSERT_NE(analyze, nullptr);
    QTest::mouseClick(analyze, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return suggestions->suggestions().has_value(); }, kLong));
    QPushButton* use = buttonTitled(QStringLiteral("Use "));
    ASSERT_NE(use, nullptr);
    ASSERT_TRUE(use->isEnabled()) << use->text().toStdString();
    EXPECT_EQ(test::defaultButtonProblems(dialog, use->text()), "");
    // Analyze went off while it ran: the focus moved on to another button.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_NE(QApplication::focusWidget(), use);
    save(dialog, "suggest-cuts-after-analyze");
    const auto count = suggestions->suggestions()->size();
    QPointer<QDialog> shown(dialog);
    press(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 5000));
    ASSERT_TRUE(sheet && sheet->isVisible()) << "the editor stays";
    EXPECT_EQ(sheet->editor().clips().size(), count);
    EXPECT_EQ(sheet->editor().fileMessage().value_or(""), "Suggested keep clips loaded. Review them before Apply.");
}

// The split sheet over the editor: Return belongs to its Use button alone.
TEST_P(TrimEditorKeys, SplitSheetLeavesReturnToUse)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    QTest::mouseClick(sheet->controls().split, Qt::LeftButton);
    QDialog* dialog = test::presentedDialog<SplitClipEditor>(app->presenter());
    ASSERT_NE(dialog, nullptr);
    // Until the focus is in the sheet, Escape would go to the editor below.
    ASSERT_TRUE(test::focusArrivesIn(dialog));
    QPushButton* use = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text().startsWith(QStringLiteral("Use ")))
            use = b;
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(test::defaultButtonProblems(dialog, use->text()), "");
    save(dialog, "split-sheet");
    QPointer<QDialog> shown(dialog);
    press(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 5000));
    EXPECT_EQ(sheet->editor().clips().size(), 1u);
}

// Tab from Apply goes once around the sheet as it is shown: the picture's controls, the buttons
// under it, the fields, "More trim options" and what it holds (its panel first), the footer.
TEST_P(TrimEditorKeys, TabFollowsTheSheetAsShown)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    const auto& c = sheet->controls();
    c.apply->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> order;
    for (int i = 0; i < 200 && (order.empty() || QApplication::focusWidget() != c.apply); ++i) {
        press(Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(order.back(), c.apply) << "once around";
    auto at = [&](QWidget* w) {
        return static_cast<std::ptrdiff_t>(std::find(order.begin(), order.end(), w) - order.begin());
    };
    const QWidget* shownInOrder[] = {sheet->preview()->frameBackButton(), sheet->preview()->frameForwardButton(),
                                     c.editVisually, c.setEndHere, c.useBatchTrim, c.moreOptions, c.clipPicker,
                                     c.addClip, c.suggestCuts, c.cancel, c.apply};
    std::ptrdiff_t last = -1;
    for (const QWidget* w : shownInOrder) {
        const auto index = at(const_cast<QWidget*>(w));
        ASSERT_LT(index, static_cast<std::ptrdiff_t>(order.size())) << w->accessibleName().toStdString() << " not reached";
        EXPECT_GT(index, last) << w->accessibleName().toStdString() << " out of order";
        last = index;
    }
    if (TrimKeyframes* panel = sheet->keyframes()) {
        for (QWidget* w : order) {
            if (panel->isAncestorOf(w)) {
                EXPECT_GT(at(w), at(c.moreOptions)) << w->accessibleName().toStdString();
                EXPECT_LT(at(w), at(c.clipPicker)) << w->accessibleName().toStdString();
            }
        }
    }
}

// Tab from Apply with the column scrolled to its end: the picture's buttons at its top, and
// every stop after them, are scrolled into view as Tab reaches them.
TEST_P(TrimEditorKeys, TabBringsEachStopIntoView)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    const auto& c = sheet->controls();
    QScrollBar* column = nullptr;
    for (auto* scroll : sheet->findChildren<QScrollArea*>())
        if (scroll->widget() && scroll->widget()->isAncestorOf(c.moreOptions))
            column = scroll->verticalScrollBar();
    ASSERT_NE(column, nullptr);
    // Once the opened options have settled the column's length.
    int length = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::exchange(length, column->maximum()) == column->maximum(); }, 5000));
    column->setValue(column->maximum());
    QApplication::processEvents();
    ASSERT_EQ(column->value(), column->maximum());
    c.apply->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 200; ++i) {
        press(Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (focused == c.apply)
            break;
        SCOPED_TRACE(std::string(focused->metaObject()->className()) + " \"" + focused->accessibleName().toStdString()
                     + "\"");
        EXPECT_EQ(qobject_cast<QScrollArea*>(focused), nullptr) << "a stop that shows nothing";
        EXPECT_EQ(test::hiddenByScrolling(focused), "");
        if (focused == sheet->preview()->frameBackButton())
            save(sheet, "trim-editor-tab-from-apply");
    }
}

// "Suggest cuts…" opens on one of its controls, never on the frame of what it scrolls, and Tab
// meets no such frame.
TEST_P(TrimEditorKeys, SuggestCutsOpensOnAControl)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    QDialog* dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(openSuggestCuts(*sheet, dialog));
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qobject_cast<QScrollArea*>(first), nullptr) << "opens on a frame that shows nothing";
    save(dialog, "suggest-cuts-opened");
    for (int i = 0; i < 60; ++i) {
        press(Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (focused == first)
            break;
        EXPECT_EQ(qobject_cast<QScrollArea*>(focused), nullptr) << "a stop that shows nothing";
        EXPECT_EQ(test::hiddenByScrolling(focused), "") << focused->accessibleName().toStdString();
    }
    dialog->reject();
}

// A screen reader hears each picker's label and its value. NOTE: on Linux Qt names a combo box
// by its current row and gives the label through the "labelled by" relation.
TEST_P(TrimEditorKeys, PickersAreAnnouncedWithLabelAndValue)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    const std::pair<QComboBox*, QString> pickers[] = {{sheet->controls().clipPicker, QStringLiteral("Clip")},
                                                     {sheet->controls().exportMode, QStringLiteral("Export")}};
    for (const auto& [picker, label] : pickers) {
        SCOPED_TRACE(label.toStdString());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(picker);
        ASSERT_NE(face, nullptr);
        QStringList labels;
        for (const auto& [other, relation] : face->relations(QAccessible::Label))
            labels.push_back(other->text(QAccessible::Name));
        EXPECT_TRUE(face->text(QAccessible::Name) == label || labels.contains(label))
            << face->text(QAccessible::Name).toStdString() << " / " << labels.join(", ").toStdString();
        EXPECT_FALSE(picker->currentText().isEmpty());
        EXPECT_EQ(face->text(QAccessible::Value), picker->currentText());
    }
}

// Fifty presses while the first seeks still run: fifty frames on, not one; by the space bar and
// by a screen reader's press action alike.
TEST_P(TrimEditorKeys, FiftyQuickFrameStepsAddUp)
{
    QPointer<TrimEditorSheet> sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_NO_FATAL_FAILURE(detailed(*sheet));
    PreviewPlayer* player = sheet->player();
    ASSERT_NE(player, nullptr);
    QPushButton* forward = sheet->preview()->frameForwardButton();
    ASSERT_TRUE(forward->isEnabled());
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(forward)->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        << actions->actionNames().join(", ").toStdString();
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"space bar", [&] { press(Qt::Key_Space); }},
        {"accessible press", [&] { actions->doAction(QAccessibleActionInterface::pressAction()); }},
    };
    for (const auto& [way, step] : ways) {
        SCOPED_TRACE(way);
        const double start = player->currentTime();
        ASSERT_TRUE(std::isfinite(start));
        forward->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 50; ++i)
            step();
        const double wanted = start + 50 * 0.1;
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(player->currentTime() - wanted) < 0.002; }, 10000))
            << player->currentTime() << " instead of " << wanted;
        // It stays there once the player has caught up.
        QTest::qWait(500);
        EXPECT_NEAR(player->currentTime(), wanted, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, TrimEditorKeys, ::testing::Values(1.0, 2.0));

} // namespace
} // namespace kestrova::app
