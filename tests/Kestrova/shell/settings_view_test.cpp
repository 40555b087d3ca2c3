/*
 * Tests SettingsView, the tabbed Settings window, and GeneralSettingsView, its General pane. Each
 * pane is handed in as a tab with a factory that builds the widget under a given parent, and the
 * view shows only the tabs it receives. Sizes and fonts follow uiScale through the ShellTest
 * fixture's live preferences, and the pane's height also depends on the fixture's screen frame,
 * which tests set before building a pane. SettingsSelection and the tab bar are kept in step in
 * both directions.
 */
#include "Kestrova/shell/general_settings_view.h"
#include "Kestrova/shell/settings_view.h"

#include "tests/Kestrova/shell/shell_fixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>

namespace kestrova::app {
namespace {

class SettingsViewTest : public test::ShellTest {
protected:
    SettingsSelection selection;

    // The factory runs when the view builds the pane, reading the fixture's preferences and screen
    // at that time.
    SettingsPane generalPane()
    {
        return {SettingsTab::general, [this](QWidget* parent) -> QWidget* {
                    return new GeneralSettingsView(preferences, screen, GeneralPaneSections{}, parent);
                }};
    }
    static SettingsPane labelPane(SettingsTab tab)
    {
        // A bare label fills any tab, enough for checks on tab order and selection.
        return {tab, [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("pane"), parent); }};
    }
    GeneralSettingsView* generalOf(SettingsView& view)
    {
        return view.findChild<GeneralSettingsView*>();
    }
};

// Screen readers list Settings among the app's windows by its title, not as a pane.
TEST_F(SettingsViewTest, ReadsAsAWindowNamedSettings)
{
    SettingsView view(selection, preferences, {generalPane()});
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Settings"));
}

TEST_F(SettingsViewTest, MinimumWidthFollowsTheScale)
{
    SettingsView view(selection, preferences, {generalPane()});
    EXPECT_EQ(view.minimumWidth(), 600);
    preferences.set("uiScale", 2.0);
    EXPECT_EQ(view.minimumWidth(), 1200);
    preferences.set("uiScale", 1.1);
    // The minimum width is 600 times the factor: 1.1 gives 660, an unoffered value used as it is.
    EXPECT_EQ(view.minimumWidth(), 660);
}

TEST_F(SettingsViewTest, GeneralPaneSizeFromScaleAndScreen)
{
    struct Case {
        double scale;
        std::optional<int> visibleHeight;
        QSize size;
    };
    // Width is 380 times the scale; height is 650 times the scale but at most the visible height
    // minus 120: 700 gives 580, 900 at 2.0 gives 780, 1050 at 1.5 gives 930 instead of 975.
    // Without a screen height, 2.0 gives 780, as it does on a screen 900 high.
    const Case cases[] = {
        {1.0, 1050, {380, 650}}, {1.0, 770, {380, 650}},  {1.0, 700, {380, 580}},
        {2.0, 900, {760, 780}},  {2.0, 1600, {760, 1300}}, {1.5, 1050, {570, 930}},
        {1.0, std::nullopt, {380, 650}}, {2.0, std::nullopt, {760, 780}}, {1.1, std::nullopt, {418, 715}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.visibleHeight.value_or(-1));
        EXPECT_EQ(GeneralSettingsView::paneSize(c.scale, c.visibleHeight), c.size);
        ASSERT_TRUE(preferences.set("uiScale", c.scale));
        screen.frame = c.visibleHeight ? std::optional<QRect>(QRect(0, 30, 1200, *c.visibleHeight)) : std::nullopt;
        GeneralSettingsView pane(preferences, screen, GeneralPaneSections{});
        EXPECT_EQ(pane.size(), c.size);
        // Minimum and maximum equal the size, so the pane keeps a fixed size.
        EXPECT_EQ(pane.minimumSize(), c.size);
        EXPECT_EQ(pane.maximumSize(), c.size);
    }
}

TEST_F(SettingsViewTest, ScaleChangeRelaysPaneAndFonts)
{
    // A screen 900 high caps the pane at 780 once the scale reaches 2.0.
    screen.frame = QRect(0, 0, 1920, 900);
    SettingsView view(selection, preferences, {generalPane()});
    ASSERT_NE(generalOf(view), nullptr);
    EXPECT_EQ(generalOf(view)->size(), QSize(380, 650));
    // The tab font has a 13 point base: 13 × 0.75 at scale 1, 26 × 0.75 at 2.0.
    EXPECT_DOUBLE_EQ(view.tabs()->font().pointSizeF(), 13 * 0.75);
    preferences.set("uiScale", 2.0);
    EXPECT_EQ(generalOf(view)->size(), QSize(760, 780));
    EXPECT_DOUBLE_EQ(view.tabs()->font().pointSizeF(), 26 * 0.75);
}

TEST_F(SettingsViewTest, OnlyProvidedPanesAreShownInDisplayOrder)
{
    // Panes are given out of order; the view shows them in its own tab order, not the argument
    // order.
    SettingsView view(selection, preferences,
                      {labelPane(SettingsTab::about), generalPane(), labelPane(SettingsTab::recording)});
    ASSERT_EQ(view.tabs()->count(), 3);
    EXPECT_EQ(view.tabs()->tabText(0), "General");
    EXPECT_EQ(view.tabs()->tabText(1), "Recording");
    EXPECT_EQ(view.tabs()->tabText(2), "About");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(view.tabs()->tabIcon(i).isNull());
}

TEST_F(SettingsViewTest, TabAndSelectionAreBoundBothWays)
{
    selection.setTab(SettingsTab::recording);
    SettingsView view(selection, preferences,
                      {generalPane(), labelPane(SettingsTab::recording), labelPane(SettingsTab::about)});
    // The selection set before the view existed picks the second of the provided panes.
    EXPECT_EQ(view.tabs()->currentIndex(), 1); // opens at the selected pane
    view.tabs()->tabBar()->setCurrentIndex(2); // the user clicks "About"
    EXPECT_EQ(selection.tab(), SettingsTab::about);
    selection.setTab(SettingsTab::general); // someone opens Settings at General
    EXPECT_EQ(view.tabs()->currentIndex(), 0);
}

TEST_F(SettingsViewTest, SelectionOfAnAbsentPaneShowsTheFirstAndStaysAsItIs)
{
    selection.setTab(SettingsTab::transcription);
    SettingsView view(selection, preferences, {generalPane()});
    EXPECT_EQ(view.tabs()->currentIndex(), 0);
    // The missing Transcription pane falls back to the first tab without overwriting the
    // selection.
    EXPECT_EQ(selection.tab(), SettingsTab::transcription);
}

TEST_F(SettingsViewTest, SectionsOfOtherAreasJoinInOrderWhenProvided)
{
    GeneralPaneSections sections;
    sections.commandLineTool = [](QWidget* parent) {
        auto* label = new QLabel(QStringLiteral("cli"), parent);
        label->setObjectName(QStringLiteral("cliSection"));
        return label;
    };
    GeneralSettingsView withTool(preferences, screen, sections);
    EXPECT_NE(withTool.findChild<QWidget*>("cliSection"), nullptr);
    // The CLI section adds a second form group; without it only one group exists.
    EXPECT_EQ(withTool.findChildren<QWidget*>("formGroup").size(), 2);
    GeneralSettingsView bare(preferences, screen, GeneralPaneSections{});
    EXPECT_EQ(bare.findChildren<QWidget*>("formGroup").size(), 1);
}

} // namespace
} // namespace kestrova::app
