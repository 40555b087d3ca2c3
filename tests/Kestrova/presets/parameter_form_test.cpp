/*
 * Checks the preset parameter form for each output format: which rows it builds, the ranges,
 * prefixes and notes of its steppers, and how each control writes the preset. The form reads
 * parameters through a getter and writes a whole new value through a setter; the fixture backs
 * both with one value and counts the writes, so a test can see how many writes each interaction
 * made. Rows that depend on a choice, such as the frame-rate stepper or the pixel field, are
 * checked with isRowShown. The last test drives the steppers through the accessibility interface
 * and compares the result with arrow keys.
 */
#include "Kestrova/presets/settings/help_row.h"
#include "Kestrova/presets/settings/parameter_form.h"

#include "tests/Kestrova/presets/presets_pane_fixture.h"
#include "tests/support/screen_reader_actions.h"

#include <QAccessible>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

namespace kestrova::app {
namespace {

using presets::PresetFormat;
using presets::PresetParameters;

// The form over a plain value, counting the writes.
class ParameterFormTest : public test::PresetsPaneTest {
protected:
    // The single value every form made by this fixture reads and writes; a new form() call resets
    // it to that format's defaults.
    PresetParameters value;
    // Counts calls to the form's setter, so a test can check that one user action causes one
    // write.
    int writes = 0;

    // The getter returns value by copy and the setter replaces it whole. The lambdas capture the
    // fixture, which outlives every form a test creates.
    std::unique_ptr<ParameterForm> form(PresetFormat format)
    {
        value = PresetParameters::defaults(format);
        return std::make_unique<ParameterForm>(
            format, [this] { return value; },
            [this](const PresetParameters& p) {
                value = p;
                ++writes;
            },
            preferences);
    }
};

TEST_F(ParameterFormTest, RowsAndRangesFollowTheFormat)
{
    struct Case {
        PresetFormat format;
        bool quality;
        int low, high;
        const char* prefix;
        const char* noteEnd;
        bool speed;
        bool gifOptions;
    };
    // Each row gives the quality range and prefix, the tail of the quality tooltip, whether a
    // speed picker exists, and whether the GIF-only dither, optimize and no-limit-frame-rate
    // layout applies; GIF has no quality stepper at all.
    const Case cases[] = {
        {PresetFormat::gif, false, 0, 0, "", "", false, true},
        {PresetFormat::h264, true, 0, 63, "CRF (lower = better): ", "Accepted range 0\u201363.", true, false},
        {PresetFormat::h265, true, 0, 51, "CRF (lower = better): ", "x265 accepts 0\u201351.", true, false},
        {PresetFormat::av1, true, 0, 63, "CRF (lower = better): ", "Accepted range 0\u201363.", false, false},
        {PresetFormat::vp9, true, 0, 63, "CRF (lower = better): ", "Accepted range 0\u201363.", false, false},
        {PresetFormat::h264VT, true, 1, 100, "Quality (1\u2013100, higher = better): ", "comparable quality.", false,
         false},
        {PresetFormat::hevcVT, true, 1, 100, "Quality (1\u2013100, higher = better): ", "comparable quality.", false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        auto f = form(c.format);
        // ASSERT because the stepper is dereferenced when a quality row is expected.
        ASSERT_EQ(f->qualityStepper() != nullptr, c.quality);
        if (c.quality) {
            EXPECT_EQ(f->qualityStepper()->minimum(), c.low);
            EXPECT_EQ(f->qualityStepper()->maximum(), c.high);
            EXPECT_EQ(f->qualityStepper()->prefix(), QString::fromUtf8(c.prefix));
            EXPECT_TRUE(f->qualityStepper()->toolTip().endsWith(QString::fromUtf8(c.noteEnd)));
        }
        EXPECT_EQ(f->speedPicker() != nullptr, c.speed);
        EXPECT_EQ(f->ditherPicker() != nullptr, c.gifOptions);
        EXPECT_EQ(f->optimizeSwitch() != nullptr, c.gifOptions);
        // GIF has no frame-rate switch; its frame-rate stepper is always present.
        EXPECT_EQ(f->limitFrameRate() == nullptr, c.gifOptions);
        // Building and showing the form writes nothing.
        EXPECT_EQ(writes, 0); // showing writes nothing
    }
}

TEST_F(ParameterFormTest, GifFrameRateAndLossyRows)
{
    auto f = form(PresetFormat::gif);
    value.fps = std::nullopt;
    // With no fps stored, the GIF stepper shows 10 after refresh; one step up writes 11.
    f->refresh();
    EXPECT_EQ(f->frameRateStepper()->value(), 10);
    EXPECT_EQ(f->frameRateStepper()->text(), "Frame rate: 10 fps");
    f->frameRateStepper()->stepBy(1);
    EXPECT_EQ(value.fps, 11);
    EXPECT_EQ(writes, 1);

    EXPECT_EQ(f->ditherPicker()->currentText(), "sierra2_4a (default)");
    EXPECT_FALSE(f->isRowShown(f->lossyLevelStepper()));
    const int custom = f->lossyPicker()->findText("Custom level");
    // The index is set and activated emitted by hand, because the form acts on activated, which
    // setCurrentIndex does not send.
    f->lossyPicker()->setCurrentIndex(custom);
    emit f->lossyPicker()->activated(custom);
    EXPECT_EQ(value.lossyMode, PresetParameters::LossyMode::level);
    EXPECT_TRUE(f->isRowShown(f->lossyLevelStepper()));
    // The stepper takes every level validation accepts, 0 included.
    EXPECT_EQ(f->lossyLevelStepper()->minimum(), 0);
    EXPECT_EQ(f->lossyLevelStepper()->maximum(), 200);
    const int bayer = f->ditherPicker()->findText("bayer");
    emit f->ditherPicker()->activated(bayer);
    EXPECT_EQ(value.dither, "bayer");
}

TEST_F(ParameterFormTest, FrameRateSwitchOfVideoFormats)
{
    auto f = form(PresetFormat::h264);
    EXPECT_FALSE(f->limitFrameRate()->isChecked());
    EXPECT_FALSE(f->isRowShown(f->frameRateStepper()));
    // Turning the switch on writes 30 and shows the stepper; stepping down by 6 gives 24.
    f->limitFrameRate()->setChecked(true);
    EXPECT_EQ(value.fps, 30);
    EXPECT_TRUE(f->isRowShown(f->frameRateStepper()));
    f->frameRateStepper()->stepBy(-6);
    EXPECT_EQ(value.fps, 24);
    // Turning the switch off clears fps, so turning it on again starts from 30, not 24.
    f->limitFrameRate()->setChecked(false);
    EXPECT_EQ(value.fps, std::nullopt);
    f->limitFrameRate()->setChecked(true);
    EXPECT_EQ(value.fps, 30); // not the earlier 24
}

TEST_F(ParameterFormTest, PixelTargetFollowsTheScaleMode)
{
    auto f = form(PresetFormat::vp9);
    EXPECT_FALSE(f->isRowShown(f->pixelField()));
    const int fitWidth = f->scalePicker()->findText("Fit width");
    // Fit width shows the pixel field, labelled as a width.
    emit f->scalePicker()->activated(fitWidth);
    EXPECT_TRUE(f->isRowShown(f->pixelField()));
    EXPECT_EQ(f->pixelLabel()->text(), "Width (px):");
    // editingFinished is emitted by hand because setText does not send it; the form takes any
    // integer, leaving validation to the model.
    f->pixelField()->setText("-640");
    emit f->pixelField()->editingFinished();
    EXPECT_EQ(value.scaleValue, -640); // any integer; validation is the model's
    const int p720 = f->scalePicker()->findText("720p (fit height)");
    // A preset size hides the pixel field but keeps the stored scaleValue.
    emit f->scalePicker()->activated(p720);
    EXPECT_FALSE(f->isRowShown(f->pixelField()));
    EXPECT_EQ(value.scaleValue, -640);
    EXPECT_EQ(value.scaleMode, PresetParameters::ScaleMode::p720);
    // The scale picker offers its items with two separators, in order.
    QStringList items;
    for (int i = 0; i < f->scalePicker()->count(); ++i)
        items << f->scalePicker()->itemText(i);
    // The empty strings are the text of the two separators.
    EXPECT_EQ(items, (QStringList{QString::fromUtf8("Original size"), QString::fromUtf8("Half (\u00bd)"),
                                  QString::fromUtf8("Third (\u2153)"), "", "360p (fit height)", "480p (fit height)",
                                  "720p (fit height)", "1080p (fit height)", "", "Fit width", "Fit height"}));
}

TEST_F(ParameterFormTest, OneStepIsOneWholeWrite)
{
    auto f = form(PresetFormat::h264);
    value.speedPreset = "slow";
    f->refresh();
    // The default quality is 23, so one step up gives 24. Exactly one write happens, and
    // speedPreset is still slow, which shows the form writes the whole value it read, not just the
    // changed field.
    f->qualityStepper()->stepBy(1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(value.quality, 24);
    EXPECT_EQ(value.speedPreset, "slow");
    // The quality stepper sits in a HelpRow whose note text matches the stepper's tooltip.
    auto* row = qobject_cast<HelpRow*>(f->qualityStepper()->parentWidget());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->noteLabel()->text(), f->qualityStepper()->toolTip());
}

// A screen reader hears each stepper by its label (the prefix inside the box), and its Increase
// and Decrease move the value as far as the arrow keys do.
TEST_F(ParameterFormTest, ScreenReadersNameTheSteppersAndStepThemAsTheKeysDo)
{
    auto video = form(PresetFormat::h264);
    video->limitFrameRate()->setChecked(true);
    // The second form() call resets the shared value to GIF defaults; each stepper below still has
    // its own widget state.
    auto gif = form(PresetFormat::gif);
    struct Case {
        QSpinBox* box;
        const char* name;
    };
    const Case cases[] = {
        {video->qualityStepper(), "CRF (lower = better)"},
        {video->frameRateStepper(), "Frame rate"},
        {gif->frameRateStepper(), "Frame rate"},
        {gif->lossyLevelStepper(), "Lossy level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.box);
        ASSERT_NE(face, nullptr);
        // The accessible name is the prefix without its trailing colon and space.
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(c.name));
        // Each stepper starts at 33, and every key press and every Increase or Decrease action
        // moves it by exactly one.
        c.box->setValue(33);
        QTest::keyClick(c.box, Qt::Key_Up);
        EXPECT_EQ(c.box->value(), 34);
        EXPECT_TRUE(kestrova::test::doScreenReaderAction(face, QAccessibleActionInterface::increaseAction()));
        EXPECT_EQ(c.box->value(), 35);
        QTest::keyClick(c.box, Qt::Key_Down);
        EXPECT_EQ(c.box->value(), 34);
        EXPECT_TRUE(kestrova::test::doScreenReaderAction(face, QAccessibleActionInterface::decreaseAction()));
        EXPECT_EQ(c.box->value(), 33);
    }
}

} // namespace
} // namespace kestrova::app
