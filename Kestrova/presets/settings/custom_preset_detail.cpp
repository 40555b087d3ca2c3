/*
 * Edits one custom preset held in the preset store, using a read-only note, a name field, a format
 * picker without the H.265 formats, and a ParameterForm that is rebuilt whenever the format
 * changes. Every edit first re-reads the store's current copy through current(), changes one
 * field, and writes the whole preset back, so the widget keeps no edited state of its own.
 * current() falls back to the captured preset once the store no longer holds this id. refresh()
 * pulls the store's copy into the controls, switches read-only mode, and swaps the form when the
 * stored format differs from the one it was built for.
 */
#include "Kestrova/presets/settings/custom_preset_detail.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/presets/settings/help_row.h"
#include "Kestrova/presets/settings/parameter_form.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/presets/settings/presets_settings_texts.h"

#include "converter_engine/conversion_options.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

using presets::PresetFormat;

// GIF, or a video codec that is not H.265: the H.265 formats are never offered.
bool offered(PresetFormat format)
{
    return format != PresetFormat::h265 && format != PresetFormat::hevcVT;
}

// Puts a label before the control in a holder row; setBuddy links the label to the control for
// mnemonic focus, and reparenting hands ownership of the control to the holder.
QWidget* labelled(const QString& label, QWidget* control, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label, holder);
    title->setBuddy(control);
    control->setParent(holder);
    line->addWidget(title);
    line->addWidget(control);
    return holder;
}

} // namespace

CustomPresetDetail::CustomPresetDetail(presets::CustomPreset captured, PresetStoreModel& store,
                                       const LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_captured(std::move(captured)), m_store(store), m_preferences(preferences)
{
    setObjectName(QStringLiteral("customPresetDetail"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(14);

    m_note = new QLabel(uiString(kReadOnlyPresetNote), this);
    m_note->setObjectName(QStringLiteral("readOnlyNote"));
    m_note->setWordWrap(true);
    m_note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    ScaledFontModifier::apply(m_note, {.size = 10}, preferences);
    applyTextColor(m_note, UiColor::secondary);
    m_column->addWidget(m_note);

    m_editors = new QWidget(this);
    auto* rows = new QVBoxLayout(m_editors);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    m_name = new QLineEdit(m_editors);
    m_name->setObjectName(QStringLiteral("presetName"));
    m_name->setMaximumWidth(320);
    auto* nameLine = labelled(uiString(kPresetNameLabel), m_name, m_editors);
    nameLine->setMaximumWidth(380);
    rows->addWidget(new HelpRow(uiString(kPresetNameNote), nameLine, preferences, m_editors));
    m_format = new QComboBox(m_editors);
    m_format->setObjectName(QStringLiteral("formatPicker"));
    m_format->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Each item carries its format's enum value as data, so refresh() can find the item by format
    // rather than by position.
    for (PresetFormat format : presets::kAllPresetFormats) {
        if (offered(format))
            m_format->addItem(uiString(presets::displayName(format)), static_cast<int>(format));
    }
    rows->addWidget(new HelpRow(uiString(kPresetFormatNote), labelled(uiString(kPresetFormatLabel), m_format, m_editors),
                                preferences, m_editors));
    m_column->addWidget(m_editors);

    // The first form is added before the stretch so it sits above the spacer; later forms take its
    // place in the layout.
    replaceForm(current().format);
    m_column->addStretch(1);

    // textEdited fires only for user typing, not for setText in refresh(), so showing the stored
    // name never writes it back.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& name) {
        presets::CustomPreset preset = current();
        preset.name = name.toStdString();
        write(preset);
    });
    // activated fires only on a user choice, so the index that refresh() sets never reaches
    // formatChosen.
    connect(m_format, &QComboBox::activated, this, [this](int index) {
        formatChosen(static_cast<PresetFormat>(m_format->itemData(index).toInt()));
    });
    refresh();
}

presets::CustomPreset CustomPresetDetail::current() const
{
    const auto& customs = m_store.store().customs();
    // Looks the id up in the store's list on each call, so every edit starts from the latest
    // stored copy; if the preset is no longer stored, the captured copy is returned.
    const auto found = std::find_if(customs.begin(), customs.end(),
                                    [&](const presets::CustomPreset& p) { return p.id == m_captured.id; });
    return found != customs.end() ? *found : m_captured;
}

void CustomPresetDetail::write(const presets::CustomPreset& preset)
{
    // The store ignores a preset it no longer holds or holds read-only.
    m_store.store().updateCustomPreset(preset);
}

void CustomPresetDetail::formatChosen(PresetFormat format)
{
    presets::CustomPreset preset = current();
    // Choosing the format that is already stored does nothing, so quality and frame rate are kept.
    if (preset.format == format)
        return;
    // The format is written first, and each later step reads the store again, so whatever the
    // store made of the previous write becomes the base of the next one.
    preset.format = format;
    write(preset);
    // Only a change the user made here resets quality and frame rate; showing another
    // preset builds a new editor and never gets here.
    preset = current();
    preset.parameters.quality = presets::defaultQuality(format);
    write(preset);
    preset = current();
    // GIF keeps a stored frame rate or starts at 10, while every video format clears it, which
    // leaves the form's limit switch off; switching from GIF at 15 fps to H.264, for example,
    // stores no frame rate.
    preset.parameters.fps = format == PresetFormat::gif
                                ? std::optional<std::int64_t>(preset.parameters.fps.value_or(10))
                                : std::nullopt;
    write(preset);
}

void CustomPresetDetail::replaceForm(PresetFormat format)
{
    // The form reads and writes through current(), so its edits merge into the latest stored
    // preset instead of into a copy taken when the form was built.
    auto* form = new ParameterForm(
        format, [this] { return current().parameters; },
        [this](const presets::PresetParameters& parameters) {
            presets::CustomPreset preset = current();
            preset.parameters = parameters;
            write(preset);
        },
        m_preferences, this);
    if (m_form) {
        // The layout hands back the item that held the old form; it is ours to delete.
        delete m_column->replaceWidget(m_form, form);
        // deleteLater keeps the old form alive until control returns to the event loop, and hiding
        // it takes it off screen in the meantime.
        m_form->hide();
        m_form->deleteLater();
    } else {
        m_column->addWidget(form);
    }
    m_form = form;
}

void CustomPresetDetail::refresh()
{
    const presets::CustomPreset preset = current();
    // A read-only preset shows the note and disables both the editors and the form.
    const bool readOnly = preset.isReadOnly();
    m_note->setVisible(readOnly);
    m_editors->setEnabled(!readOnly);
    const QString name = QString::fromStdString(preset.name);
    // The text is set only when it differs, so the field's cursor is not reset while the user's
    // own typing is already what the store holds.
    if (m_name->text() != name)
        m_name->setText(name);
    {
        // The blocker keeps this programmatic selection from emitting the picker's signals.
        const QSignalBlocker block(m_format);
        m_format->setCurrentIndex(m_format->findData(static_cast<int>(preset.format)));
    }
    // A stored format that no longer matches the form, as after formatChosen, needs a form built
    // for that format; otherwise the existing form just reloads its values.
    if (m_form->format() != preset.format)
        replaceForm(preset.format);
    else
        m_form->refresh();
    m_form->setEnabled(!readOnly);
}

} // namespace kestrova::app
