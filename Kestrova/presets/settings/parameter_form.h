// The editor of one preset's parameters for one format: only the controls that matter for
// the format, numbers limited by the steppers' ranges, each control with its help note.
#pragma once

#include "presets_model/preset_format.h"
#include "presets_model/preset_parameters.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace kestrova::app {

class HelpRow;
class LivePreferences;

// GUI thread. Holds no parameters of its own: every control change reads the binding,
// changes one field and writes the whole value back once; refresh() shows what the binding
// reads now (the owner calls it after the store changed).
class ParameterForm final : public QWidget {
    Q_OBJECT
public:
    using Read = std::function<presets::PresetParameters()>;
    using Write = std::function<void(const presets::PresetParameters&)>;

    ParameterForm(presets::PresetFormat format, Read read, Write write, const LivePreferences& preferences,
                  QWidget* parent = nullptr);

    presets::PresetFormat format() const { return m_format; }
    void refresh();

    QSpinBox* qualityStepper() const { return m_quality; }
    QComboBox* speedPicker() const { return m_speed; }
    QComboBox* scalePicker() const { return m_scale; }
    QLineEdit* pixelField() const { return m_pixels; }
    QLabel* pixelLabel() const { return m_pixelLabel; }
    QSpinBox* frameRateStepper() const { return m_fps; }
    QCheckBox* limitFrameRate() const { return m_limitFps; }
    QComboBox* ditherPicker() const { return m_dither; }
    QComboBox* lossyPicker() const { return m_lossy; }
    QSpinBox* lossyLevelStepper() const { return m_lossyLevel; }
    QCheckBox* optimizeSwitch() const { return m_optimize; }
    bool isRowShown(const QWidget* control) const;

private:
    void change(const std::function<void(presets::PresetParameters&)>& edit);
    HelpRow* addRow(const QString& note, QWidget* control);
    QWidget* labelled(const QString& label, QWidget* control, QLabel** labelOut = nullptr);
    void buildQuality();
    void buildSpeed();
    void buildScale();
    void buildFrameRate();
    void buildGifOptions();

    presets::PresetFormat m_format;
    Read m_read;
    Write m_write;
    const LivePreferences& m_preferences;
    QSpinBox* m_quality = nullptr;
    QComboBox* m_speed = nullptr;
    QComboBox* m_scale = nullptr;
    QLineEdit* m_pixels = nullptr;
    QLabel* m_pixelLabel = nullptr;
    HelpRow* m_pixelRow = nullptr;
    QSpinBox* m_fps = nullptr;
    HelpRow* m_fpsRow = nullptr;
    QCheckBox* m_limitFps = nullptr;
    QComboBox* m_dither = nullptr;
    QComboBox* m_lossy = nullptr;
    QSpinBox* m_lossyLevel = nullptr;
    HelpRow* m_lossyLevelRow = nullptr;
    QCheckBox* m_optimize = nullptr;
};

} // namespace kestrova::app
