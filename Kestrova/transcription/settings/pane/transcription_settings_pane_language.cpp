// The pane's language section, shown for speech-to-text models, and its instructions section,
// shown for chat models: one of the two is placed at a time.
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"

#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_builders.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_texts.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::transcription {

using app::uiString;

// Language and instructions ------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildLanguageSection()
{
    // Builds two alternative rows: a fixed row saying the language is detected, and a picker.
    // refreshLanguage shows exactly one of them.
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_languageFixedRow = new QWidget(box);
    auto* fixed = new QHBoxLayout(m_languageFixedRow);
    fixed->setContentsMargins(0, 0, 0, 0);
    fixed->addWidget(t.label(kLanguageRowTitle, 12, m_languageFixedRow, app::UiColor::secondary, false));
    fixed->addStretch();
    fixed->addWidget(t.label(kLanguageDetectedText, 12, m_languageFixedRow, app::UiColor::secondary, false));
    layout->addWidget(m_languageFixedRow);

    m_languagePickerRow = new QWidget(box);
    auto* pickerRow = new QHBoxLayout(m_languagePickerRow);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    auto* title = t.label(kSpokenLanguageTitle, 12, m_languagePickerRow, app::UiColor::primary, false);
    m_languagePicker = new QComboBox(m_languagePickerRow);
    m_languagePicker->setObjectName("languagePicker");
    m_languagePicker->setAccessibleName(uiString(kSpokenLanguageTitle));
    // The first item carries an empty string as its data; it stands for automatic detection.
    m_languagePicker->addItem(uiString(kDetectAutomaticallyTitle), QString());
    for (const auto& choice : transcriptionLanguageChoices)
        m_languagePicker->addItem(uiString(choice.name), uiString(choice.code));
    title->setBuddy(m_languagePicker);
    pickerRow->addWidget(title);
    pickerRow->addStretch();
    pickerRow->addWidget(m_languagePicker);
    layout->addWidget(m_languagePickerRow);
    m_languageHelp = t.help({}, box);
    layout->addWidget(m_languageHelp);
    // activated fires only on a user choice, not when refreshLanguage sets the index, so
    // refreshing never writes back. An empty code is saved as no language, which clears the stored
    // choice; reload then makes the model read it back.
    connect(m_languagePicker, &QComboBox::activated, this, [this](int index) {
        const auto code = m_languagePicker->itemData(index).toString().toStdString();
        saveTranscriptionLanguage(code.empty() ? std::nullopt : std::optional(code), m_model.defaults());
        m_model.reload();
    });
    return box;
}

void TranscriptionSettingsPane::refreshLanguage()
{
    // accepts has three states: none means unknown, which shows the picker disabled; false shows
    // the fixed row; true shows an enabled picker.
    const auto& accepts = m_model.activeModelAcceptsLanguage();
    const bool fixed = accepts.has_value() && !*accepts;
    m_languageFixedRow->setVisible(fixed);
    m_languagePickerRow->setVisible(!fixed);
    m_languagePicker->setEnabled(accepts.has_value());
    {
        // The blocker keeps the combo box's signals quiet while its index is set from the model.
        QSignalBlocker block(m_languagePicker);
        const auto& language = m_model.language();
        // A stored code missing from the list gives -1 from findData, and the clamp turns it into
        // 0. For example, a stored code that is not among the choices shows "detect
        // automatically".
        const int index = language ? m_languagePicker->findData(QString::fromStdString(*language)) : 0;
        m_languagePicker->setCurrentIndex(std::max(index, 0));
    }
    m_languageHelp->setVisible(!fixed);
    // When accepts is false the help line is hidden above, so the accepted text appears only when
    // accepts is true.
    m_languageHelp->setText(uiString(accepts ? kLanguageAcceptedHelp : kLanguageUnknownHelp));
}

// Builds the built-in/custom radio pair, the instruction editor and its Save and Reset buttons.
// The editor's text is never set by refreshInstructions, only by the user or by Reset.
QWidget* TranscriptionSettingsPane::buildInstructionsSection()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_builtInMode = new app::ChoiceRadioButton(uiString(kBuiltInInstructionsTitle), box);
    m_builtInMode->setObjectName("builtInInstructionsChoice");
    m_customMode = new app::ChoiceRadioButton(uiString(kCustomInstructionsTitle), box);
    m_customMode->setObjectName("customInstructionsChoice");
    // The button group makes the two radio buttons exclusive.
    auto* group = new QButtonGroup(box);
    group->addButton(m_builtInMode);
    group->addButton(m_customMode);
    layout->addWidget(m_builtInMode);
    layout->addWidget(m_customMode);
    m_prompt = new QPlainTextEdit(box);
    m_prompt->setObjectName("customInstructionsEditor");
    m_prompt->setAccessibleName(uiString(kInstructionsEditorName));
    m_prompt->setFont(t.font(11, app::FontDesign::monospaced));
    // The height follows the UI scale; for example, a scale of 1.5 gives 144 pixels.
    m_prompt->setFixedHeight(static_cast<int>(96 * m_scale));
    // Tab moves focus instead of inserting a tab, so keyboard users can leave the editor.
    m_prompt->setTabChangesFocus(true);
    layout->addWidget(m_prompt);
    auto* buttons = new QHBoxLayout;
    m_savePrompt = new QPushButton(uiString(kSaveInstructionsTitle), box);
    m_savePrompt->setObjectName("saveInstructionsButton");
    m_resetPrompt = new QPushButton(uiString(kResetToBuiltInTitle), box);
    m_resetPrompt->setObjectName("resetToBuiltInButton");
    buttons->addWidget(m_savePrompt);
    buttons->addWidget(m_resetPrompt);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(t.help(kInstructionsHelp, box));

    // Writes the mode's raw value to the defaults and reloads, so the radio buttons show what was
    // stored.
    auto setMode = [this](TranscriptionPromptMode mode) {
        m_model.defaults().set(std::string(kTranscriptionPromptModeKey), std::string(rawValue(mode)));
        m_model.reload();
    };
    // clicked fires only on user action, so setChecked in refreshInstructions does not write the
    // mode again.
    connect(m_builtInMode, &QRadioButton::clicked, this, [setMode] { setMode(TranscriptionPromptMode::builtIn); });
    connect(m_customMode, &QRadioButton::clicked, this, [setMode] { setMode(TranscriptionPromptMode::custom); });
    connect(m_savePrompt, &QPushButton::clicked, this, [this] {
        // The editor text is saved as it stands, with no trimming here.
        saveTranscriptionCustomPrompt(m_prompt->toPlainText().toStdString(), m_model.defaults());
        m_model.reload();
    });
    connect(m_resetPrompt, &QPushButton::clicked, this, [this] {
        // The stored custom prompt is removed and the model reloaded before the editor is filled
        // with the built-in text. The mode stays custom.
        m_model.defaults().remove(kTranscriptionCustomPromptKey);
        m_model.reload();
        m_prompt->setPlainText(uiString(builtInTranscriptionInstruction));
    });
    return box;
}

void TranscriptionSettingsPane::refreshInstructions()
{
    // The editor and both buttons are enabled only in custom mode; in built-in mode the text stays
    // in place but is disabled.
    const bool custom = m_model.promptMode() == TranscriptionPromptMode::custom;
    m_builtInMode->setChecked(!custom);
    m_customMode->setChecked(custom);
    m_prompt->setEnabled(custom);
    m_savePrompt->setEnabled(custom);
    m_resetPrompt->setEnabled(custom);
}

} // namespace kestrova::transcription
