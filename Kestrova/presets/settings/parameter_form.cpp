#include "Kestrova/presets/settings/parameter_form.h"

#include "Kestrova/presets/settings/help_row.h"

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

QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

const char* const kCrfNote = "Constant Rate Factor (ffmpeg -crf): LOWER = better quality and a larger file. Roughly: "
                             "18 near-lossless, 23\u201328 good, 33+ small. ";
const char* const kHardwareNote =
    "Hardware constant quality (ffmpeg -q:v, 1\u2013100): HIGHER = better quality and a larger file. VA-API "
    "encodes are much faster than software but produce larger files at comparable quality.";

QString qualityNote(PresetFormat format)
{
    switch (format) {
    case PresetFormat::h265:
        return QString::fromUtf8(kCrfNote) + QString::fromUtf8("x265 accepts 0\u201351.");
    case PresetFormat::h264VT:
    case PresetFormat::hevcVT:
        return QString::fromUtf8(kHardwareNote);
    default:
        return QString::fromUtf8(kCrfNote) + QString::fromUtf8("Accepted range 0\u201363.");
    }
}

struct ScaleItem {
    const char* text; // null: a separator
    ScaleMode mode;
};

constexpr ScaleItem kScaleItems[] = {
    {"Original size", ScaleMode::original},
    {"Half (\u00bd)", ScaleMode::half},
    {"Third (\u2153)", ScaleMode::third},
    {nullptr, ScaleMode::original},
    {"360p (fit height)", ScaleMode::p360},
    {"480p (fit height)", ScaleMode::p480},
    {"720p (fit height)", ScaleMode::p720},
    {"1080p (fit height)", ScaleMode::p1080},
    {nullptr, ScaleMode::original},
    {"Fit width", ScaleMode::fitWidth},
    {"Fit height", ScaleMode::fitHeight},
};

struct LossyItem {
    const char* text;
    LossyMode mode;
};

constexpr LossyItem kLossyItems[] = {
    {"Off", LossyMode::off}, {"Default", LossyMode::defaultLevel}, {"Custom level", LossyMode::level}};

// A stepper: the label and value in its text, changed only by its arrows, one step at a time.
QSpinBox* stepper(QWidget* parent, const QString& prefix, int low, int high, const QString& suffix = {})
{
    auto* box = new QSpinBox(parent);
    box->setRange(low, high);
    box->setSingleStep(1);
    box->setPrefix(prefix);
    box->setSuffix(suffix);
    box->setKeyboardTracking(false);
    if (auto* edit = box->findChild<QLineEdit*>())
        edit->setReadOnly(true);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

int toInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, -2'000'000'000, 2'000'000'000));
}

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

HelpRow* ParameterForm::addRow(const QString& note, QWidget* control)
{
    auto* row = new HelpRow(note, control, m_preferences, this);
    layout()->addWidget(row);
    return row;
}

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

void ParameterForm::change(const std::function<void(PresetParameters&)>& edit)
{
    PresetParameters parameters = m_read();
    edit(parameters);
    m_write(parameters);
    refresh();
}

void ParameterForm::buildQuality()
{
    const auto range = presets::qualityRange(m_format);
    m_quality = stepper(this, text(presets::qualityLabel(m_format)) + QStringLiteral(": "), toInt(range.low),
                        toInt(range.high));
    m_quality->setObjectName(QStringLiteral("qualityStepper"));
    addRow(qualityNote(m_format), m_quality);
    connect(m_quality, &QSpinBox::valueChanged, this, [this](int value) { change([&](auto& p) { p.quality = value; }); });
}

void ParameterForm::buildSpeed()
{
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("speedPicker"));
    for (std::string_view name : PresetParameters::speedPresets)
        m_speed->addItem(text(name), text(name));
    addRow(QString::fromUtf8("Encoder effort (ffmpeg -preset, ultrafast \u2192 veryslow): slower presets compress "
                             "better, so the file gets smaller at the SAME quality \u2014 this trades encode time, "
                             "not quality."),
           labelled(QStringLiteral("Encoder speed:"), m_speed));
    connect(m_speed, &QComboBox::activated, this, [this](int index) {
        const std::string name = m_speed->itemData(index).toString().toStdString();
        change([&](auto& p) { p.speedPreset = name; });
    });
}

void ParameterForm::buildScale()
{
    m_scale = new QComboBox(this);
    m_scale->setObjectName(QStringLiteral("scalePicker"));
    for (const auto& item : kScaleItems) {
        if (item.text)
            m_scale->addItem(QString::fromUtf8(item.text), static_cast<int>(item.mode));
        else
            m_scale->insertSeparator(m_scale->count());
    }
    addRow(QStringLiteral("Output resolution (ffmpeg scale filter): Original keeps the source size; Half/Third "
                          "divide it; 360p\u20131080p set a standard output height; Fit width/height accepts a "
                          "custom pixel target. Every resize keeps the aspect ratio, and MP4 dimensions are "
                          "rounded to even numbers (encoder requirement)."),
           labelled(QStringLiteral("Scale:"), m_scale));
    connect(m_scale, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<ScaleMode>(m_scale->itemData(index).toInt());
        change([&](auto& p) { p.scaleMode = mode; });
    });

    m_pixels = new QLineEdit(this);
    m_pixels->setObjectName(QStringLiteral("pixelField"));
    m_pixels->setFixedWidth(160);
    m_pixelRow = addRow(QStringLiteral("Pixel target for the fixed axis; the other axis follows the source aspect "
                                       "ratio automatically."),
                        labelled(QStringLiteral("Width (px):"), m_pixels, &m_pixelLabel));
    connect(m_pixels, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const qlonglong value = QLocale().toLongLong(m_pixels->text(), &ok);
        if (ok)
            change([&](auto& p) { p.scaleValue = value; });
        else
            refresh(); // text that is no number gives way to the stored value
    });
}

void ParameterForm::buildFrameRate()
{
    if (m_format == PresetFormat::gif) {
        m_fps = stepper(this, QStringLiteral("Frame rate: "), 1, 60, QStringLiteral(" fps"));
        m_fps->setObjectName(QStringLiteral("frameRateStepper"));
        m_fpsRow = addRow(QStringLiteral("GIF frames per second (ffmpeg fps filter): lower = smaller file but "
                                         "choppier motion. 10 is the classic screen-recording default; 5\u20138 "
                                         "shrinks files further."),
                          m_fps);
    } else {
        m_limitFps = new QCheckBox(QStringLiteral("Limit frame rate"), this);
        m_limitFps->setObjectName(QStringLiteral("limitFrameRate"));
        addRow(QStringLiteral("When on, caps the output frame rate (ffmpeg -r), dropping frames above the cap to "
                              "shrink the file. Off keeps the source frame rate untouched."),
               m_limitFps);
        connect(m_limitFps, &QCheckBox::toggled, this, [this](bool on) {
            change([&](auto& p) { p.fps = on ? std::optional<std::int64_t>(30) : std::nullopt; });
        });
        m_fps = stepper(this, QStringLiteral("Frame rate: "), 1, 60, QStringLiteral(" fps"));
        m_fps->setObjectName(QStringLiteral("frameRateStepper"));
        m_fpsRow = addRow(QString::fromUtf8("Maximum output frames per second \u2014 e.g. 30 halves a 60fps screen "
                                            "recording's frame count."),
                          m_fps);
    }
    connect(m_fps, &QSpinBox::valueChanged, this, [this](int value) { change([&](auto& p) { p.fps = value; }); });
}

void ParameterForm::buildGifOptions()
{
    m_dither = new QComboBox(this);
    m_dither->setObjectName(QStringLiteral("ditherPicker"));
    for (std::string_view name : PresetParameters::ditherAlgorithms) {
        const QString label = name == "sierra2_4a" ? QStringLiteral("sierra2_4a (default)") : text(name);
        m_dither->addItem(label, text(name));
    }
    addRow(QStringLiteral("How colors outside the 256-color GIF palette are approximated (ffmpeg paletteuse "
                          "dither): sierra2_4a = best quality; bayer = smaller files with a fine crosshatch pattern; "
                          "floyd_steinberg = classic grain; none = flat color bands, smallest file."),
           labelled(QStringLiteral("Dither:"), m_dither));
    connect(m_dither, &QComboBox::activated, this, [this](int index) {
        const std::string name = m_dither->itemData(index).toString().toStdString();
        change([&](auto& p) { p.dither = name; });
    });

    m_lossy = new QComboBox(this);
    m_lossy->setObjectName(QStringLiteral("lossyPicker"));
    for (const auto& item : kLossyItems)
        m_lossy->addItem(QString::fromUtf8(item.text), static_cast<int>(item.mode));
    addRow(QStringLiteral("Lossy recompression (gifsicle --lossy): allows small visual artifacts to cut GIF size "
                          "significantly. Off = pixel-exact; Default = gifsicle's built-in level; Custom = pick "
                          "the strength yourself."),
           labelled(QStringLiteral("Lossy (gifsicle):"), m_lossy));
    connect(m_lossy, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<LossyMode>(m_lossy->itemData(index).toInt());
        change([&](auto& p) { p.lossyMode = mode; });
    });

    // 0-200: the range the stored value is validated and repaired to, so no stored level is refused here.
    m_lossyLevel = stepper(this, QStringLiteral("Lossy level: "), 0, 200);
    m_lossyLevel->setObjectName(QStringLiteral("lossyLevelStepper"));
    m_lossyLevelRow = addRow(QString::fromUtf8("gifsicle --lossy=N (1\u2013200): higher = smaller file, more "
                                               "artifacts. 20\u201380 is the useful range for most clips."),
                             m_lossyLevel);
    connect(m_lossyLevel, &QSpinBox::valueChanged, this,
            [this](int value) { change([&](auto& p) { p.lossyLevel = value; }); });

    m_optimize = new QCheckBox(QStringLiteral("Optimize with gifsicle (-O3)"), this);
    m_optimize->setObjectName(QStringLiteral("optimizeSwitch"));
    addRow(QStringLiteral("Runs gifsicle -O3 after rendering \u2014 lossless re-optimization of frames and palettes "
                          "(safe, recommended). If gifsicle fails, the unoptimized GIF is kept."),
           m_optimize);
    connect(m_optimize, &QCheckBox::toggled, this, [this](bool on) { change([&](auto& p) { p.optimizeGif = on; }); });
}

void ParameterForm::refresh()
{
    const PresetParameters p = m_read();
    if (m_quality) {
        const QSignalBlocker block(m_quality);
        m_quality->setValue(toInt(p.quality));
    }
    if (m_speed)
        selectData(m_speed, QString::fromStdString(p.speedPreset));
    selectData(m_scale, static_cast<int>(p.scaleMode));
    m_pixelRow->setVisible(presets::usesScaleValue(p.scaleMode));
    m_pixelLabel->setText(p.scaleMode == ScaleMode::fitHeight ? QStringLiteral("Height (px):")
                                                              : QStringLiteral("Width (px):"));
    if (!m_pixels->hasFocus())
        m_pixels->setText(QLocale().toString(static_cast<qlonglong>(p.scaleValue)));
    {
        const QSignalBlocker block(m_fps);
        if (m_format == PresetFormat::gif) {
            m_fps->setValue(toInt(p.fps.value_or(10)));
        } else {
            m_fps->setValue(toInt(p.fps.value_or(30)));
            const QSignalBlocker blockSwitch(m_limitFps);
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
        m_lossyLevelRow->setVisible(p.lossyMode == LossyMode::level);
        const QSignalBlocker block(m_optimize);
        m_optimize->setChecked(p.optimizeGif);
    }
}

bool ParameterForm::isRowShown(const QWidget* control) const
{
    for (const QWidget* w = control; w && w != this; w = w->parentWidget()) {
        if (w->isHidden())
            return false;
    }
    return control != nullptr;
}

} // namespace kestrova::app
