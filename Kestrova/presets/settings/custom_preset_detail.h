// The editor of one custom preset: name, format and parameters, each change stored at once;
// read-only, with a note, when a newer version of the program wrote it.
#pragma once

#include "presets_model/custom_preset.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kestrova::app {

class LivePreferences;
class ParameterForm;
class PresetStoreModel;

// GUI thread. Shows the store's copy of the preset with its id (the copy it was made with
// once the store no longer holds it); refresh() after the store changed.
class CustomPresetDetail final : public QWidget {
    Q_OBJECT
public:
    CustomPresetDetail(presets::CustomPreset captured, PresetStoreModel& store, const LivePreferences& preferences,
                       QWidget* parent = nullptr);

    const std::string& presetID() const { return m_captured.id; }
    void refresh();

    QLabel* readOnlyNote() const { return m_note; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* formatPicker() const { return m_format; }
    ParameterForm* form() const { return m_form; }
    QWidget* editors() const { return m_editors; }

private:
    presets::CustomPreset current() const;
    void write(const presets::CustomPreset& preset);
    void formatChosen(presets::PresetFormat format);
    void replaceForm(presets::PresetFormat format);

    presets::CustomPreset m_captured;
    PresetStoreModel& m_store;
    const LivePreferences& m_preferences;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_editors = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_format = nullptr;
    ParameterForm* m_form = nullptr;
};

} // namespace kestrova::app
