/*
 * Builds the detail view of one built-in preset: a title and note, a ParameterForm whose reads and
 * writes go through the store's overrides, and a Revert to Default button. The form reads the
 * override stored for the preset's id when one exists, and otherwise derives parameters from the
 * preset's own options. Each edit stores an override, and Revert removes it. The widget does not
 * connect to the store's changed signal itself, so refresh() must be called after a change to
 * update the form and the button's visibility.
 */
#include "Kestrova/presets/settings/builtin_preset_detail.h"

#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/presets/settings/parameter_form.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/presets/settings/presets_settings_texts.h"
#include "Kestrova/kit/ui_string.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::app {

BuiltinPresetDetail::BuiltinPresetDetail(engine::Preset builtin, PresetStoreModel& store,
                                         const LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_builtin(std::move(builtin)), m_store(store)
{
    setObjectName(QStringLiteral("builtinPresetDetail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QVBoxLayout();
    header->setSpacing(3);
    auto* name = new QLabel(QString::fromStdString(m_builtin.displayName()), this);
    name->setObjectName(QStringLiteral("presetTitle"));
    // Plain text, so a display name is never read as rich-text markup.
    name->setTextFormat(Qt::PlainText);
    ScaledFontModifier::apply(name, {.size = 13, .weight = QFont::DemiBold}, preferences);
    header->addWidget(name);
    auto* note = new QLabel(
        uiString(kBuiltinPresetNote),
        this);
    note->setWordWrap(true);
    note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    ScaledFontModifier::apply(note, {.size = 10}, preferences);
    applyTextColor(note, UiColor::secondary);
    header->addWidget(note);
    column->addLayout(header);

    // An output format with no matching preset format falls back to H.264, so the form always has
    // a layout to build.
    const auto format =
        presets::presetFormatFromOutputFormat(m_builtin.options().format).value_or(presets::PresetFormat::h264);
    // The read callback prefers a stored override for this id and otherwise converts the built-in
    // options, so an unedited preset shows its defaults; every write stores the whole parameter
    // set as an override for this preset.
    m_form = new ParameterForm(
        format,
        [this, format] {
            const auto& overrides = m_store.store().overrides();
            if (auto it = overrides.find(m_builtin.id()); it != overrides.end())
                return it->second;
            return presets::PresetParameters::fromOptions(m_builtin.options(), format);
        },
        [this](const presets::PresetParameters& parameters) { m_store.store().setOverride(parameters, m_builtin); },
        preferences, this);
    column->addWidget(m_form);

    m_revert = new QPushButton(uiString(kRevertToDefaultTitle), this);
    m_revert->setObjectName(QStringLiteral("revertToDefault"));
    m_revert->setToolTip(uiString(kRevertToDefaultHelp));
    column->addWidget(m_revert, 0, Qt::AlignLeft);
    // Removing the override makes the form show the built-in values again once refresh() runs.
    connect(m_revert, &QPushButton::clicked, this, [this] { m_store.store().removeOverride(m_builtin.id()); });
    column->addStretch(1);
    // Run once here so the button starts hidden when no override is stored.
    refresh();
}

void BuiltinPresetDetail::refresh()
{
    m_form->refresh();
    // The button is shown only while an override exists for this id.
    m_revert->setVisible(m_store.store().hasOverride(m_builtin.id()));
}

} // namespace kestrova::app
