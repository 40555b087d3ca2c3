/*
 * Tests how a stored uiScale is turned into one of the five offered choices and into the factor
 * the views use, how fonts are sized from a base size and that factor, and how
 * InterfaceScaleSection writes a choice to the preferences. The free functions are checked against
 * tables; the control tests use the ShellTest fixture's preferences and store. A choice's button
 * id is its index among the offered factors, so id 3 is 1.75 and id 4 is 2.0. Changes reach
 * widgets through LivePreferences, and the accessible action path is checked to defer the rescale
 * until the reader's call has returned.
 */
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/shell/interface_scale_section.h"
#include "Kestrova/kit/scaled_font.h"

#include "tests/Kestrova/shell/shell_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

namespace kestrova::app {
namespace {

TEST(InterfaceScale, ChoiceFollowsTheExactStoredFactor)
{
    struct Case {
        std::optional<double> stored;
        std::optional<std::size_t> choice;
    };
    // Only an exact match selects a choice: 1.2500001 selects none, while a missing value counts
    // as Default (index 0).
    const Case cases[] = {{std::nullopt, 0}, {1.0, 0}, {1.25, 1}, {1.5, 2}, {1.75, 3}, {2.0, 4},
                          {1.1, std::nullopt}, {1.2500001, std::nullopt}, {0.5, std::nullopt}, {3.0, std::nullopt}};
    for (const auto& c : cases) {
        // A missing value is traced as -1.
        SCOPED_TRACE(c.stored.value_or(-1));
        EXPECT_EQ(uiScaleChoiceIndex(c.stored), c.choice);
    }
}

TEST(InterfaceScale, ViewsUseTheStoredValueWithinItsRange)
{
    struct Case {
        std::optional<double> stored;
        double effective;
    };
    // Values within 1.0 to 2.0 are used as they are; 0.2 gives 1.0 and 9.0 gives 2.0, while NaN
    // and infinity give 1.0, not the upper end.
    const Case cases[] = {{std::nullopt, 1.0}, {1.1, 1.1}, {2.0, 2.0}, {0.2, 1.0}, {9.0, 2.0},
                          {std::numeric_limits<double>::quiet_NaN(), 1.0},
                          {std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or(-1));
        EXPECT_EQ(effectiveUIScale(c.stored), c.effective);
    }
}

TEST(ScaledFont, PointSizeIsBaseTimesScaleInDeviceIndependentPixels)
{
    // 13 points at "Huge (200%)" are drawn at 26 device-independent pixels.
    const QFont huge = scaledFont({.size = 13}, 2.0);
    // The factor 0.75 converts pixels to points at 96 per inch: 13 × 2.0 × 0.75 = 19.5 points,
    // which is 26 pixels.
    EXPECT_DOUBLE_EQ(huge.pointSizeF(), 13 * 2.0 * 0.75);
    EXPECT_EQ(huge.family(), QGuiApplication::font().family());
    const QFont mono = scaledFont({.size = 10, .design = FontDesign::monospaced}, 1.1);
    EXPECT_DOUBLE_EQ(mono.pointSizeF(), 10 * 1.1 * 0.75);
    EXPECT_EQ(mono.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TEST(ScaledFont, MonospacedDigitsHaveEqualAdvancesAtEveryScale)
{
    // Worked out once at scale 1 to decide which family the monospaced-digit font is expected to
    // have below.
    const bool interfaceDigitsEqual = digitsHaveEqualAdvance(scaledFont({.size = 10}, 1.0));
    for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
        SCOPED_TRACE(scale);
        const QFont font = scaledFont({.size = 10, .monospacedDigit = true}, scale);
        EXPECT_TRUE(digitsHaveEqualAdvance(font));
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 10 * scale * 0.75);
        // The interface font is kept when its digits already line up; else the fixed font.
        const QString expected = interfaceDigitsEqual ? QGuiApplication::font().family()
                                                      : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        EXPECT_EQ(font.family(), expected);
    }
}

class ScaleControlTest : public test::ShellTest {};

TEST_F(ScaleControlTest, NoStoredValueShowsDefault)
{
    InterfaceScaleSection section(preferences);
    ASSERT_NE(section.choices()->checkedButton(), nullptr);
    EXPECT_EQ(section.choices()->checkedButton()->text(), "Default");
    // Collects the button texts in the group's order, which is the order the choices are offered.
    const QStringList labels = [&] {
        QStringList texts;
        for (QAbstractButton* button : section.choices()->buttons())
            texts << button->text();
        return texts;
    }();
    EXPECT_EQ(labels, (QStringList{"Default", "Medium (125%)", "Large (150%)", "Extra Large (175%)", "Huge (200%)"}));
}

TEST_F(ScaleControlTest, UnofferedStoredValueSelectsNothingUntilAChoice)
{
    // Written straight to the store before the section exists, so the section has to read the
    // starting value itself.
    ASSERT_TRUE(store.set("uiScale", 1.1));
    InterfaceScaleSection section(preferences);
    EXPECT_EQ(section.choices()->checkedButton(), nullptr);
    // 1.1 is used as it is.
    EXPECT_DOUBLE_EQ(currentUIScale(preferences), 1.1);
    // Clicking a choice replaces the unoffered 1.1 with that choice's factor.
    section.choices()->button(3)->click();
    EXPECT_EQ(store.doubleValue("uiScale"), 1.75);
    EXPECT_EQ(section.choices()->checkedId(), 3);
    // Written elsewhere (another window's control): this one follows, unchecking all.
    preferences.set("uiScale", 1.1);
    EXPECT_EQ(section.choices()->checkedButton(), nullptr);
}

TEST_F(ScaleControlTest, ChoosingWritesAtOnceAndFontsFollow)
{
    QWidget holder;
    // The holder's font is tied to the preferences, so it is rebuilt whenever uiScale changes.
    ScaledFontModifier::apply(&holder, {.size = 13}, preferences);
    auto* section = new InterfaceScaleSection(preferences, &holder);
    section->choices()->button(4)->click();
    EXPECT_EQ(store.doubleValue("uiScale"), 2.0);
    EXPECT_DOUBLE_EQ(holder.font().pointSizeF(), 13 * 2.0 * 0.75);
    // Inherited by children that set no font; the caption keeps its own 10 points.
    EXPECT_DOUBLE_EQ(section->choices()->button(0)->font().pointSizeF(), 13 * 2.0 * 0.75);
    // The caption's own base of 10 points gives 10 × 2.0 × 0.75 = 15 points at Huge.
    EXPECT_DOUBLE_EQ(section->caption()->font().pointSizeF(), 10 * 2.0 * 0.75);
    EXPECT_TRUE(section->caption()->wordWrap());
    EXPECT_EQ(section->findChild<QWidget*>("textSizePicker")->toolTip(),
              QString::fromUtf8("Interface scale factor: every font size, control padding, and window minimum in "
                                "Kestrova is multiplied by it. It only affects this app's interface \u2014 never "
                                "the converted videos."));
}

// A screen reader's action on a choice scales as a click does, not only checks the choice; the
// reader's call returns first, since the whole interface rescales.
TEST_F(ScaleControlTest, AChoicesAccessibleActionScales)
{
    QWidget holder;
    ScaledFontModifier::apply(&holder, {.size = 13}, preferences);
    auto* section = new InterfaceScaleSection(preferences, &holder);
    // The choices are visited in an order where each one changes the stored factor: 2.0, back to
    // 1.0, then 1.25.
    for (const auto& [id, factor] : {std::pair{4, 2.0}, std::pair{0, 1.0}, std::pair{1, 1.25}}) {
        QAbstractButton* choice = section->choices()->button(id);
        SCOPED_TRACE(choice->text().toStdString());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(choice);
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        // Read by its own text, not by the "Text size:" label before the first.
        EXPECT_EQ(face->text(QAccessible::Name), choice->text());
        QAccessibleActionInterface* actions = face->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_FALSE(actions->actionNames().isEmpty());
        const double before = currentUIScale(preferences);
        actions->doAction(actions->actionNames().front());
        // Right after doAction the factor is unchanged, which shows the rescale is queued for the
        // event loop rather than run inside the reader's call.
        EXPECT_DOUBLE_EQ(currentUIScale(preferences), before) << "the call waited for the rescale";
        // The queued choice is applied once the event loop runs; up to 5 seconds are allowed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return choice->isChecked(); }, 5000));
        EXPECT_TRUE(face->state().checked);
        EXPECT_EQ(store.doubleValue("uiScale"), factor);
        EXPECT_DOUBLE_EQ(currentUIScale(preferences), factor);
        EXPECT_DOUBLE_EQ(holder.font().pointSizeF(), 13 * factor * 0.75);
    }
    // Where a reader says a choice is, a click chooses it, however wide its row.
    holder.resize(1600, 600);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    QAbstractButton* large = section->choices()->button(2);
    const QRect shown = QAccessible::queryAccessibleInterface(large)->rect();
    ASSERT_FALSE(shown.isEmpty());
    // The accessible rectangle is in global coordinates, so its centre is mapped into the button
    // before clicking.
    QTest::mouseClick(large, Qt::LeftButton, {}, large->mapFromGlobal(shown.center()));
    EXPECT_TRUE(large->isChecked());
    EXPECT_EQ(store.doubleValue("uiScale"), 1.5);
}

} // namespace
} // namespace kestrova::app
