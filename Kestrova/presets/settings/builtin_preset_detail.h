// The detail of a built-in preset: its name, what editing it means, its parameters (edits
// become an override) and Revert to Default while an override exists.
#pragma once

#include "converter_engine/preset.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrova::app {

class LivePreferences;
class ParameterForm;
class PresetStoreModel;

// GUI thread. Reads everything from the store; refresh() after the store changed.
class BuiltinPresetDetail final : public QWidget {
    Q_OBJECT
public:
    BuiltinPresetDetail(engine::Preset builtin, PresetStoreModel& store, const LivePreferences& preferences,
                        QWidget* parent = nullptr);

    const engine::Preset& builtin() const { return m_builtin; }
    void refresh();

    ParameterForm* form() const { return m_form; }
    QPushButton* revertButton() const { return m_revert; }

private:
    engine::Preset m_builtin;
    PresetStoreModel& m_store;
    ParameterForm* m_form = nullptr;
    QPushButton* m_revert = nullptr;
};

} // namespace kestrova::app
