/*
 * Drives PresetsSettingsView over the fixture's store and preferences. Each test checks the list
 * rows, the kind of detail widget shown and the number of persists each user action causes. Every
 * test calls open() before building the pane, because the pane reads the model that open()
 * creates. The helpers read row texts, find a row by the id kept under Qt::UserRole, and pick a
 * format the way a user would. Together the tests cover built-in overrides, adding and deleting
 * customs, format resets, read-only newer-schema presets, the placeholder and the pane size.
 */
#include "Kestrova/presets/settings/builtin_preset_detail.h"
#include "Kestrova/presets/settings/custom_preset_detail.h"
#include "Kestrova/presets/settings/parameter_form.h"
#include "Kestrova/presets/settings/presets_settings_view.h"

#include "tests/Kestrova/presets/presets_pane_fixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace kestrova::app {
namespace {

using presets::PresetFormat;

// Returns the text of every row in list order, section headers such as "Built-in" and "Custom"
// included.
QStringList rows(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Matches on the id stored under Qt::UserRole, not the visible text, so suffixes like "(edited)"
// or "(read-only)" don't affect the lookup. Returns nullptr when no row carries the id.
QListWidgetItem* rowFor(const QListWidget* list, const std::string& id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString().toStdString() == id)
            return list->item(i);
    }
    return nullptr;
}

void chooseFormat(CustomPresetDetail* detail, PresetFormat format)
{
    QComboBox* picker = detail->formatPicker();
    const int index = picker->findData(static_cast<int>(format));
    // An ASSERT inside a void helper ends only this helper, not the calling test.
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, which Qt sends only on user interaction.
    // Emitting it makes the detail treat the change as a user's pick.
    emit picker->activated(index); // as a user's choice
}

// An empty subclass, so these tests run under their own suite name.
class PresetsSettingsViewTest : public test::PresetsPaneTest {};

TEST_F(PresetsSettingsViewTest, OpensOnTheFirstBuiltinAndListsOnlyBuiltins)
{
    open();
    PresetsSettingsView pane(*model, preferences, screen);
    EXPECT_EQ(pane.selectedID(), "mp4-h264");
    ASSERT_NE(pane.list()->currentItem(), nullptr);
    EXPECT_EQ(pane.list()->currentItem()->text(), QString::fromUtf8("MP4 \u00b7 Compatible (H.264)"));
    auto* detail = qobject_cast<BuiltinPresetDetail*>(pane.detail());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->builtin().id(), "mp4-h264");
    // The revert button stays hidden while the built-in has no override.
    EXPECT_TRUE(detail->revertButton()->isHidden());
    EXPECT_EQ(rows(pane.list()).front(), "Built-in");
    EXPECT_FALSE(rows(pane.list()).contains("Custom"));
    // No H.265 built-in is offered.
    for (const QString& row : rows(pane.list()))
        EXPECT_FALSE(row.contains("H.265")) << row.toStdString();
    // Built-ins cannot be deleted, so the button is disabled when one is selected.
    EXPECT_FALSE(pane.deleteButton()->isEnabled());
    // Building the pane and making its first selection must write nothing.
    EXPECT_EQ(persists, 0);
}

TEST_F(PresetsSettingsViewTest, ScreenReadersHearThePresetListByName)
{
    open();
    PresetsSettingsView pane(*model, preferences, screen);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(pane.list());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::List);
    EXPECT_EQ(face->text(QAccessible::Name), "Presets");
}

TEST_F(PresetsSettingsViewTest, SteppingABuiltinWritesOneOverrideAndRevertRemovesIt)
{
    open();
    PresetsSettingsView pane(*model, preferences, screen);
    auto* detail = qobject_cast<BuiltinPresetDetail*>(pane.detail());
    ASSERT_NE(detail, nullptr);
    QSpinBox* quality = detail->form()->qualityStepper();
    const int shipped = quality->value();
    // One step changes the value once, which gives exactly one persist and an override at shipped
    // + 1.
    quality->stepBy(1);
    EXPECT_EQ(persists, 1);
    ASSERT_TRUE(store->hasOverride("mp4-h264"));
    EXPECT_EQ(store->overrides().at("mp4-h264").quality, shipped + 1);
    // An overridden built-in's row gains the " (edited)" suffix.
    EXPECT_EQ(pane.list()->currentItem()->text(), QString::fromUtf8("MP4 \u00b7 Compatible (H.264) (edited)"));
    EXPECT_FALSE(detail->revertButton()->isHidden());

    // Revert drops the override, restores the row text and resets the stepper to the shipped
    // value.
    detail->revertButton()->click();
    EXPECT_FALSE(store->hasOverride("mp4-h264"));
    EXPECT_EQ(pane.list()->currentItem()->text(), QString::fromUtf8("MP4 \u00b7 Compatible (H.264)"));
    EXPECT_TRUE(detail->revertButton()->isHidden());
    EXPECT_EQ(quality->value(), shipped);

    // Stepping back to the shipped value removes the override as well.
    quality->stepBy(1);
    // Returning to the shipped value counts as no override rather than an override equal to the
    // default.
    quality->stepBy(-1);
    EXPECT_FALSE(store->hasOverride("mp4-h264"));
    EXPECT_TRUE(detail->revertButton()->isHidden());
}

TEST_F(PresetsSettingsViewTest, AddCreatesTheCustomSectionWithTheNewPresetSelected)
{
    open();
    PresetsSettingsView pane(*model, preferences, screen);
    pane.addButton()->click();
    // Add creates exactly one custom, and its generated id is read back from the store.
    ASSERT_EQ(store->customs().size(), 1u);
    const std::string id = store->customs().front().id;
    EXPECT_EQ(pane.selectedID(), id);
    const QStringList texts = rows(pane.list());
    ASSERT_GE(texts.size(), 2);
    // The "Custom" header appears only once a custom exists, directly above its rows at the end of
    // the list.
    EXPECT_EQ(texts[texts.size() - 2], "Custom");
    EXPECT_EQ(texts.back(), "New Preset");
    EXPECT_EQ(pane.list()->currentItem()->text(), "New Preset");
    auto* detail = qobject_cast<CustomPresetDetail*>(pane.detail());
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->readOnlyNote()->isHidden());
    EXPECT_TRUE(detail->editors()->isEnabled());
    EXPECT_EQ(detail->nameField()->text(), "New Preset");
    EXPECT_TRUE(pane.deleteButton()->isEnabled());

    // Typing stores the name at every keystroke and the row follows.
    detail->nameField()->selectAll();
    // textEdited is emitted only for user edits, so emitting it directly stands for typing.
    emit detail->nameField()->textEdited(QStringLiteral("My GIF"));
    EXPECT_EQ(custom(id)->name, "My GIF");
    EXPECT_EQ(pane.list()->currentItem()->text(), "My GIF");

    // Deleting the only custom removes the "Custom" header and moves the selection back to the
    // first built-in.
    pane.deleteButton()->click();
    EXPECT_TRUE(store->customs().empty());
    EXPECT_EQ(pane.selectedID(), "mp4-h264");
    EXPECT_FALSE(rows(pane.list()).contains("Custom"));
    EXPECT_NE(qobject_cast<BuiltinPresetDetail*>(pane.detail()), nullptr);
}

TEST_F(PresetsSettingsViewTest, FormatChangeResetsQualityAndFrameRate)
{
    open();
    PresetsSettingsView pane(*model, preferences, screen);
    pane.addButton()->click();
    const std::string id = *pane.selectedID();
    auto* detail = qobject_cast<CustomPresetDetail*>(pane.detail());
    ASSERT_NE(detail, nullptr);

    struct Step {
        PresetFormat format;
        std::int64_t quality;
        std::optional<std::int64_t> fps;
    };
    // Each entry is a format and the quality and frame rate a switch to it must reset to. Only GIF
    // gets a frame rate, 10; the other formats clear it.
    const Step steps[] = {{PresetFormat::gif, 0, 10},
                          {PresetFormat::vp9, 33, std::nullopt},
                          {PresetFormat::h264VT, 50, std::nullopt},
                          {PresetFormat::h264, 23, std::nullopt}};
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.format));
        const int before = persists;
        chooseFormat(detail, step.format);
        // Each format change stores three writes, one after another, rather than one combined
        // write.
        EXPECT_EQ(persists - before, 3); // the format, then quality, then frame rate
        EXPECT_EQ(custom(id)->format, step.format);
        EXPECT_EQ(custom(id)->parameters.quality, step.quality);
        EXPECT_EQ(custom(id)->parameters.fps, step.fps);
        EXPECT_EQ(detail->form()->format(), step.format);
    }
    // A GIF keeps its own frame rate until the format leaves GIF.
    chooseFormat(detail, PresetFormat::gif);
    detail->form()->frameRateStepper()->stepBy(5);
    // Five steps up from GIF's reset rate of 10 gives 15.
    EXPECT_EQ(custom(id)->parameters.fps, 15);
    chooseFormat(detail, PresetFormat::vp9);
    // Leaving GIF clears the custom frame rate rather than keeping 15.
    EXPECT_EQ(custom(id)->parameters.fps, std::nullopt);
}

TEST_F(PresetsSettingsViewTest, SelectingAnotherCustomPresetWritesNothing)
{
    // Seeds two schema-1 customs, a GIF and a VP9 preset with quality 40.
    open(R"([{"schemaVersion":1,"id":"custom-A","name":"Slow GIF","format":"gif",
              "parameters":{"quality":0,"fps":15,"scaleMode":"half","lossyMode":"level","lossyLevel":60}},
             {"schemaVersion":1,"id":"custom-B","name":"Web","format":"vp9","parameters":{"quality":40}}])");
    PresetsSettingsView pane(*model, preferences, screen);
    const auto storedA = *custom("custom-A");
    const auto storedB = *custom("custom-B");
    // Visits customs and a built-in in a mixed order with revisits. Each visit rebuilds the detail
    // form, and none of them may write back.
    for (const char* id : {"custom-A", "custom-B", "custom-A", "mp4-h264", "custom-B"}) {
        SCOPED_TRACE(id);
        QListWidgetItem* row = rowFor(pane.list(), id);
        ASSERT_NE(row, nullptr);
        pane.list()->setCurrentItem(row);
        EXPECT_EQ(pane.selectedID(), id);
    }
    EXPECT_EQ(persists, 0);
    // The stored presets are unchanged field for field, not only by persist count.
    EXPECT_EQ(*custom("custom-A"), storedA);
    EXPECT_EQ(*custom("custom-B"), storedB);
    auto* detail = qobject_cast<CustomPresetDetail*>(pane.detail());
    ASSERT_NE(detail, nullptr);
    // The last visit was custom-B, so its form shows its stored quality of 40.
    EXPECT_EQ(detail->form()->qualityStepper()->value(), 40);
}

TEST_F(PresetsSettingsViewTest, NewerSchemaIsReadOnlyButDeletable)
{
    // Schema version 2 is newer than this reader and carries an unknown field, so the preset is
    // kept but cannot be edited.
    open(R"([{"schemaVersion":2,"id":"custom-N","name":"Future","format":"h264","parameters":{"quality":20},
              "newField":true}])");
    PresetsSettingsView pane(*model, preferences, screen);
    QListWidgetItem* row = rowFor(pane.list(), "custom-N");
    ASSERT_NE(row, nullptr);
    // A read-only custom's row gains the " (read-only)" suffix.
    EXPECT_EQ(row->text(), "Future (read-only)");
    pane.list()->setCurrentItem(row);
    auto* detail = qobject_cast<CustomPresetDetail*>(pane.detail());
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(detail->readOnlyNote()->isHidden());
    EXPECT_FALSE(detail->editors()->isEnabled());
    EXPECT_FALSE(detail->form()->isEnabled());
    // Even a write that got through changes nothing stored.
    chooseFormat(detail, PresetFormat::gif);
    EXPECT_EQ(custom("custom-N")->format, PresetFormat::h264);
    EXPECT_EQ(custom("custom-N")->parameters.quality, 20);

    // Read-only presets can still be deleted.
    ASSERT_TRUE(pane.deleteButton()->isEnabled());
    pane.deleteButton()->click();
    EXPECT_EQ(custom("custom-N"), nullptr);
    EXPECT_EQ(pane.selectedID(), "mp4-h264");
}

TEST_F(PresetsSettingsViewTest, UnknownSelectionShowsThePlaceholder)
{
    open();
    PresetsSettingsView pane(*model, preferences, screen);
    // An id with no preset shows a placeholder label instead of a detail, and nothing can be
    // deleted.
    pane.select("custom-gone");
    auto* label = qobject_cast<QLabel*>(pane.detail());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Select a preset");
    EXPECT_FALSE(pane.deleteButton()->isEnabled());
}

TEST_F(PresetsSettingsViewTest, PaneSizeFromScaleAndScreen)
{
    struct Case {
        double scale;
        std::optional<int> visibleHeight;
        QSize size;
    };
    // Width is 600 × scale. At scale 2 the height is 860 for a visible height of 1050 but 780 for
    // 900, 120 below the screen; scale 1 at 500 gives 380, also 500 − 120. With no screen height,
    // scale 2 gives 780.
    const Case cases[] = {{1.0, 1050, {600, 430}}, {2.0, 1050, {1200, 860}}, {2.0, 900, {1200, 780}},
                          {1.0, 500, {600, 380}},  {2.0, std::nullopt, {1200, 780}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(PresetsSettingsView::paneSize(c.scale, c.visibleHeight), c.size);
    }
    open();
    // The pane reads the scale from the "uiScale" preference and the visible height from the
    // screen frame. Scale 2 with height 900 matches the {2.0, 900} case above.
    preferences.set("uiScale", 2.0);
    screen.frame = QRect(0, 0, 1920, 900);
    PresetsSettingsView pane(*model, preferences, screen);
    EXPECT_EQ(pane.size(), QSize(1200, 780));
}

} // namespace
} // namespace kestrova::app
