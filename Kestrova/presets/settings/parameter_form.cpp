/*
 * Builds the editor for one preset's parameters, with rows chosen by format: quality for every
 * format but GIF, speed where the format uses a speed preset, scale and frame rate always, and
 * dither, lossy and optimize only for GIF. The form holds no parameters of its own; it reads them
 * through the Read callback and saves them through Write. Every control edit goes through
 * change(), which reads the current parameters, edits one field, writes them back and refreshes.
 * refresh() sets each control from freshly read values under signal blockers, so loading values
 * never triggers another write, and it shows or hides the rows that depend on those values.
 */
#include "Kestrova/presets/settings/parameter_form.h"

#include "Kestrova/kit/accessible_ranges.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/presets/settings/help_row.h"
#include "Kestrova/presets/settings/presets_settings_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kestrova::app {

namespace {

using presets::PresetFormat;
using presets::PresetParameters;
using ScaleMode = PresetParameters::ScaleMode;
using LossyMode = PresetParameters::LossyMode;

// H.265 and the other CRF formats share the CRF note but each names its own range; the hardware
// formats get a different note without CRF.
QString qualityNote(PresetFormat format)
{
    switch (format) {
    case PresetFormat::h265:
        return uiString(kCrfNote) + uiString(kH265QualityRange);
    case PresetFormat::h264VT:
    case PresetFormat::hevcVT:
        return uiString(kHardwareQualityNote);
    default:
        return uiString(kCrfNote) + uiString(kQualityRange);
    }
}

// A nullopt text marks a separator, and its mode is never read.
struct ScaleItem {
    std::optional<std::string_view> text; // none: a separator
    ScaleMode mode;
};

// The array order is the menu order; the two empty entries divide relative sizes, fixed heights
// and fit modes.
constexpr ScaleItem kScaleItems[] = {
    {kScaleOriginalTitle, ScaleMode::original},
    {kScaleHalfTitle, ScaleMode::half},
    {kScaleThirdTitle, ScaleMode::third},
    {std::nullopt, ScaleMode::original},
    {kScale360Title, ScaleMode::p360},
    {kScale480Title, ScaleMode::p480},
    {kScale720Title, ScaleMode::p720},
    {kScale1080Title, ScaleMode::p1080},
    {std::nullopt, ScaleMode::original},
    {kScaleFitWidthTitle, ScaleMode::fitWidth},
    {kScaleFitHeightTitle, ScaleMode::fitHeight},
};

struct LossyItem {
    std::string_view text;
    LossyMode mode;
};

constexpr LossyItem kLossyItems[] = {
    {kLossyOffTitle, LossyMode::off},
    {kLossyDefaultTitle, LossyMode::defaultLevel},
    {kLossyLevelTitle, LossyMode::level},
};

// A stepper: the label and value in its text, changed only by its arrows, one step at a time.
// Screen readers hear the label, the prefix less its colon, as its name.
QSpinBox* stepper(QWidget* parent, const QString& prefix, int low, int high, const QString& suffix = {})
{
    auto* box = new QSpinBox(parent);
    box->setRange(low, high);
    box->setSingleStep(1);
    box->setPrefix(prefix);
    box->setSuffix(suffix);
    // A prefix of "Quality: ", for example, gives the accessible name "Quality".
    QString name = prefix.trimmed();
    if (name.endsWith(u':'))
        name.chop(1);
    useAccessibleSteps(box, name);
    // With keyboard tracking off and a read-only text field, a new value arrives only from the
    // arrows or from setValue, one step at a time.
    box->setKeyboardTracking(false);
    if (auto* edit = box->findChild<QLineEdit*>())
        edit->setReadOnly(true);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// Clamps a 64-bit stored value into ±2,000,000,000 before narrowing to int, so an out-of-range
// value reaches the control as the bound rather than a wrapped number; 5,000,000,000 becomes
// 2,000,000,000.
int toInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, -2'000'000'000, 2'000'000'000));
}

// findData gives -1 for a value that is not listed, which leaves the box with no selection; the
// blocker keeps this from emitting index signals.
void selectData(QComboBox* box, const QVariant& value)
{
    const QSignalBlocker block(box);
    box->setCurrentIndex(box->findData(value));
}

} // namespace

ParameterForm::ParameterForm(PresetFormat format, Read read, Write write, const LivePreferences& preferences,
                             QWidget* parent)
    : QWidget(parent), m_format(format), m_read(std::move(read)), m_write(std::move(write)), m_preferences(preferences)
{
    setObjectName(QStringLiteral("parameterForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Build order is row order, because each builder appends to the same column.
    if (format != PresetFormat::gif)
        buildQuality();
    if (presets::usesSpeedPreset(format))
        buildSpeed();
    buildScale();
    buildFrameRate();
    if (format == PresetFormat::gif)
        buildGifOptions();
    refresh();
}

// Appends to the form's own layout, so rows appear in the order they are added.
HelpRow* ParameterForm::addRow(const QString& note, QWidget* control)
{
    auto* row = new HelpRow(note, control, m_preferences, this);
    layout()->addWidget(row);
    return row;
}

// labelOut hands back the label so a caller can retitle it later; the Fixed policy keeps the label
// and control together instead of stretching them across the row.
QWidget* ParameterForm::labelled(const QString& label, QWidget* control, QLabel** labelOut)
{
    auto* holder = new QWidget(this);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label, holder);
    title->setBuddy(control);
    control->setParent(holder);
    line->addWidget(title);
    line->addWidget(control);
    if (labelOut)
        *labelOut = title;
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return holder;
}

// Reading fresh means an edit touches one field and keeps everything else that is stored; the
// closing refresh shows what was actually stored, even if the writer ignored or changed the edit.
void ParameterForm::change(const std::function<void(PresetParameters&)>& edit)
{
    PresetParameters parameters = m_read();
    edit(parameters);
    m_write(parameters);
    refresh();
}

void ParameterForm::buildQuality()
{
    // The range endpoints are 64-bit values and pass through toInt before the spin box takes them.
    const auto range = presets::qualityRange(m_format);
    m_quality = stepper(this, uiString(presets::qualityLabel(m_format)) + QStringLiteral(": "), toInt(range.low),
                        toInt(range.high));
    m_quality->setObjectName(QStringLiteral("qualityStepper"));
    addRow(qualityNote(m_format), m_quality);
    // Each arrow step emits valueChanged and is written at once.
    connect(m_quality, &QSpinBox::valueChanged, this, [this](int value) { change([&](auto& p) { p.quality = value; }); });
}

void ParameterForm::buildSpeed()
{
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("speedPicker"));
    // The item data is the preset name itself, so refresh() can match it against the stored
    // speedPreset string.
    for (std::string_view name : PresetParameters::speedPresets)
        m_speed->addItem(uiString(name), uiString(name));
    addRow(uiString(kEncoderSpeedNote), labelled(uiString(kEncoderSpeedLabel), m_speed));
    connect(m_speed, &QComboBox::activated, this, [this](int index) {
        const std::string name = m_speed->itemData(index).toString().toStdString();
        change([&](auto& p) { p.speedPreset = name; });
    });
}

void ParameterForm::buildScale()
{
    m_scale = new QComboBox(this);
    m_scale->setObjectName(QStringLiteral("scalePicker"));
    // A separator added at count() goes at the end, so it keeps its place in the array order.
    for (const auto& item : kScaleItems) {
        if (item.text)
            m_scale->addItem(uiString(*item.text), static_cast<int>(item.mode));
        else
            m_scale->insertSeparator(m_scale->count());
    }
    addRow(uiString(kScaleNote), labelled(uiString(kScaleLabel), m_scale));
    connect(m_scale, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<ScaleMode>(m_scale->itemData(index).toInt());
        change([&](auto& p) { p.scaleMode = mode; });
    });

    m_pixels = new QLineEdit(this);
    m_pixels->setObjectName(QStringLiteral("pixelField"));
    m_pixels->setFixedWidth(160);
    // m_pixelLabel is kept so refresh() can switch the label between width and height.
    m_pixelRow = addRow(uiString(kPixelTargetNote), labelled(uiString(kWidthPixelsLabel), m_pixels, &m_pixelLabel));
    connect(m_pixels, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        // The current locale parses the text, matching the grouping refresh() used to display it,
        // so "1,280" is read back as 1280 in an English locale.
        const qlonglong value = QLocale().toLongLong(m_pixels->text(), &ok);
        if (ok)
            change([&](auto& p) { p.scaleValue = value; });
        else
            refresh(); // text that is no number gives way to the stored value
    });
}

void ParameterForm::buildFrameRate()
{
    // GIF always has a frame rate, so it gets the stepper alone; other formats get a switch that
    // either sets the limit to 30 or clears it.
    if (m_format == PresetFormat::gif) {
        m_fps = stepper(this, uiString(kFrameRatePrefix), 1, 60, uiString(kFrameRateSuffix));
        m_fps->setObjectName(QStringLiteral("frameRateStepper"));
        m_fpsRow = addRow(uiString(kGifFrameRateNote), m_fps);
    } else {
        m_limitFps = new QCheckBox(uiString(kLimitFrameRateTitle), this);
        m_limitFps->setObjectName(QStringLiteral("limitFrameRate"));
        addRow(uiString(kLimitFrameRateNote), m_limitFps);
        connect(m_limitFps, &QCheckBox::toggled, this, [this](bool on) {
            // Turning the limit on always starts at 30, because turning it off cleared the stored
            // value.
            change([&](auto& p) { p.fps = on ? std::optional<std::int64_t>(30) : std::nullopt; });
        });
        m_fps = stepper(this, uiString(kFrameRatePrefix), 1, 60, uiString(kFrameRateSuffix));
        m_fps->setObjectName(QStringLiteral("frameRateStepper"));
        m_fpsRow = addRow(uiString(kMaximumFrameRateNote), m_fps);
    }
    // One handler serves both branches, because m_fps is created in each of them.
    connect(m_fps, &QSpinBox::valueChanged, this, [this](int value) { change([&](auto& p) { p.fps = value; }); });
}

void ParameterForm::buildGifOptions()
{
    m_dither = new QComboBox(this);
    m_dither->setObjectName(QStringLiteral("ditherPicker"));
    for (std::string_view name : PresetParameters::ditherAlgorithms) {
        // Every entry stores its algorithm name as data; only sierra2_4a shows the default title
        // instead of its name.
        const QString label = name == "sierra2_4a" ? uiString(kDefaultDitherTitle) : uiString(name);
        m_dither->addItem(label, uiString(name));
    }
    addRow(uiString(kDitherNote), labelled(uiString(kDitherLabel), m_dither));
    connect(m_dither, &QComboBox::activated, this, [this](int index) {
        const std::string name = m_dither->itemData(index).toString().toStdString();
        change([&](auto& p) { p.dither = name; });
    });

    m_lossy = new QComboBox(this);
    m_lossy->setObjectName(QStringLiteral("lossyPicker"));
    for (const auto& item : kLossyItems)
        m_lossy->addItem(uiString(item.text), static_cast<int>(item.mode));
    addRow(uiString(kLossyNote), labelled(uiString(kLossyLabel), m_lossy));
    connect(m_lossy, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<LossyMode>(m_lossy->itemData(index).toInt());
        change([&](auto& p) { p.lossyMode = mode; });
    });

    // 0-200: the range the stored value is validated and repaired to, so no stored level is refused here.
    m_lossyLevel = stepper(this, uiString(kLossyLevelPrefix), 0, 200);
    m_lossyLevel->setObjectName(QStringLiteral("lossyLevelStepper"));
    m_lossyLevelRow = addRow(uiString(kLossyLevelNote), m_lossyLevel);
    connect(m_lossyLevel, &QSpinBox::valueChanged, this,
            [this](int value) { change([&](auto& p) { p.lossyLevel = value; }); });

    m_optimize = new QCheckBox(uiString(kOptimizeGifTitle), this);
    m_optimize->setObjectName(QStringLiteral("optimizeSwitch"));
    addRow(uiString(kOptimizeGifNote), m_optimize);
    connect(m_optimize, &QCheckBox::toggled, this, [this](bool on) { change([&](auto& p) { p.optimizeGif = on; }); });
}

void ParameterForm::refresh()
{
    // Read once, so every control shows the same snapshot.
    const PresetParameters p = m_read();
    if (m_quality) {
        const QSignalBlocker block(m_quality);
        m_quality->setValue(toInt(p.quality));
    }
    if (m_speed)
        selectData(m_speed, QString::fromStdString(p.speedPreset));
    selectData(m_scale, static_cast<int>(p.scaleMode));
    // The pixel row is shown only for scale modes that use a value, and its label reads height for
    // fitHeight and width for every other mode.
    m_pixelRow->setVisible(presets::usesScaleValue(p.scaleMode));
    m_pixelLabel->setText(uiString(p.scaleMode == ScaleMode::fitHeight ? kHeightPixelsLabel : kWidthPixelsLabel));
    // A focused field is left alone, so a refresh caused by another edit does not overwrite what
    // the user is typing.
    if (!m_pixels->hasFocus())
        m_pixels->setText(QLocale().toString(static_cast<qlonglong>(p.scaleValue)));
    {
        const QSignalBlocker block(m_fps);
        if (m_format == PresetFormat::gif) {
            // With no stored rate, GIF shows 10 and other formats show 30, the value the switch
            // would store.
            m_fps->setValue(toInt(p.fps.value_or(10)));
        } else {
            m_fps->setValue(toInt(p.fps.value_or(30)));
            const QSignalBlocker blockSwitch(m_limitFps);
            // The switch gets its own blocker because its toggled signal would otherwise write 30
            // or clear the rate.
            m_limitFps->setChecked(p.fps.has_value());
            m_fpsRow->setVisible(p.fps.has_value());
        }
    }
    if (m_format == PresetFormat::gif) {
        selectData(m_dither, QString::fromStdString(p.dither));
        selectData(m_lossy, static_cast<int>(p.lossyMode));
        {
            const QSignalBlocker block(m_lossyLevel);
            m_lossyLevel->setValue(toInt(p.lossyLevel));
        }
        // The level stepper is shown only when the lossy mode is level.
        m_lossyLevelRow->setVisible(p.lossyMode == LossyMode::level);
        const QSignalBlocker block(m_optimize);
        m_optimize->setChecked(p.optimizeGif);
    }
}

// Walks from the control up to this form, and any hidden widget on the way, such as a row hidden
// by refresh(), makes the answer false. isHidden is used instead of isVisible, so the answer holds
// even while the form itself is off screen; a null control gives false.
bool ParameterForm::isRowShown(const QWidget* control) const
{
    for (const QWidget* w = control; w && w != this; w = w->parentWidget()) {
        if (w->isHidden())
            return false;
    }
    return control != nullptr;
}

} // namespace kestrova::app
