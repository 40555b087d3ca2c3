/*
 * Builds the text-size picker: one radio button per entry of kUIScaleChoices in a grid beside a
 * right-aligned label, with a wrapping caption below. A button's group id is its choice's index,
 * and that ties the two directions together. A newly checked button writes that choice's factor to
 * the scale preference. A preference change maps the stored number back to an index through
 * uiScaleChoiceIndex and checks that button. The group's signals are blocked while the stored
 * value is shown, so showing it never writes it back.
 */
#include "Kestrova/shell/interface_scale_section.h"

#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/settings_texts.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kestrova::app {

InterfaceScaleSection::InterfaceScaleSection(LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("interfaceScaleSection"));
    auto* picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("textSizePicker"));
    picker->setToolTip(uiString(kInterfaceScaleHelp));
    auto* grid = new QGridLayout(picker);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(uiString(kTextSizeLabel), picker);
    grid->addWidget(label, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The ids given below are indices into kUIScaleChoices, which both the toggle handler and
    // showStoredValue index by.
    m_choices = new QButtonGroup(this);
    for (std::size_t i = 0; i < kUIScaleChoices.size(); ++i) {
        const auto& choice = kUIScaleChoices[i];
        auto* button = new ChoiceRadioButton(uiString(choice.label), picker);
        button->setObjectName(QStringLiteral("textSizeChoice%1").arg(i));
        m_choices->addButton(button, static_cast<int>(i));
        grid->addWidget(button, static_cast<int>(i), 1);
    }
    // The label's mnemonic moves keyboard focus to the first choice.
    label->setBuddy(m_choices->button(0));
    grid->setColumnStretch(1, 1);

    m_caption = new QLabel(uiString(kInterfaceScaleCaption), this);
    m_caption->setObjectName(QStringLiteral("textSizeCaption"));
    m_caption->setWordWrap(true);
    // Never cut short: the label takes the height its wrapped lines need.
    m_caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    ScaledFontModifier::apply(m_caption, {.size = 10}, preferences);
    applyTextColor(m_caption, UiColor::secondary);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(picker);
    column->addWidget(m_caption);

    // Toggled, not clicked: a screen reader's toggle checks the choice without a click, and it
    // must scale as a click or a key does.
    connect(m_choices, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // Switching choices also fires idToggled for the button being unchecked, with checked
        // false; only the newly checked one writes, so each switch writes once.
        if (checked)
            m_preferences.set(std::string(kUIScaleKey), kUIScaleChoices[static_cast<std::size_t>(id)].factor);
    });
    // Both an outside change of the scale and this section's own write arrive here; re-checking
    // the already checked button is harmless because signals are blocked.
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            showStoredValue();
    });
    showStoredValue();
}

void InterfaceScaleSection::showStoredValue()
{
    // Showing the stored value is no choice to write back.
    const QSignalBlocker quiet(m_choices);
    // An empty index means the stored number is none of the choices.
    const auto index = uiScaleChoiceIndex(m_preferences.numberValue(kUIScaleKey));
    if (index) {
        m_choices->button(static_cast<int>(*index))->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its last checked button.
    m_choices->setExclusive(false);
    for (QAbstractButton* button : m_choices->buttons())
        button->setChecked(false);
    m_choices->setExclusive(true);
}

} // namespace kestrova::app
