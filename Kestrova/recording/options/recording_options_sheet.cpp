/*
 * Builds a fixed-width, window-modal dialog whose pickers and toggles each edit one field of the
 * session's RecordingPreferences through a member pointer, plus a wrapped path line and a button
 * for the recording folder. A change copies the whole preferences from the session, sets its one
 * field and hands them back through setPreferences. The session then notifies its observers, and
 * refresh brings every control back in line with the stored values, so the session stays the only
 * source of truth. The observer is added in the constructor and removed in the destructor.
 * Margins, spacing and width follow the interface scale through applyScale.
 */
#include "Kestrova/recording/options/recording_options_sheet.h"

#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/kit/wrapped_height.h"
#include "Kestrova/kit/wrapping_path_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::app {

namespace texts = recording_options_texts;

namespace {

// These are base sizes, passed together with the current scale to scaledMetric in applyScale.
constexpr double kWidth = 460;
constexpr double kMargin = 24;
constexpr double kSheetSpacing = 16;

// These are the only choices offered. Each value is stored as its item's data, so refresh and the
// activated handler match by value, not by position; a countdown of 0 reads "None".
const std::vector<std::int64_t> kCountdowns = {0, 3, 5, 10};
const std::vector<std::int64_t> kFrameRates = {30, 60};
const std::vector<std::int64_t> kDimensions = {1920, 2560, 3840};

} // namespace

RecordingOptionsSheet::RecordingOptionsSheet(const RecordingOptionsServices& services, QWidget* parent)
    : QDialog(parent), m_services(services)
{
    // Preferences drive fonts and scale, the folder chooser serves the destination button, and the
    // session is read and observed throughout.
    Q_ASSERT(m_services.session && m_services.preferences && m_services.folderChooser);
    setObjectName(QStringLiteral("recording.options.sheet"));
    setWindowTitle(uiString(texts::kSheetTitle));
    setWindowModality(Qt::WindowModal);
    ScaledFontModifier::apply(this, {.size = 13}, *m_services.preferences);
    // The column layout is installed on the dialog here. buildForm, buildDestination and
    // applyScale reach it through layout() and cast it back, so it must stay a QVBoxLayout and
    // exist before they run.
    auto* rows = new QVBoxLayout(this);

    auto* title = new QLabel(uiString(texts::kSheetTitle), this);
    title->setObjectName(QStringLiteral("recording.options.title"));
    ScaledFontModifier::apply(title, {.size = 20, .weight = QFont::Bold}, *m_services.preferences);
    rows->addWidget(title);

    // The call order here is the on-screen order: title, form, folder line with its button, note,
    // footer.
    buildForm();
    buildDestination();

    auto* note = new QLabel(uiString(texts::kSheetNote), this);
    note->setObjectName(QStringLiteral("recording.options.note"));
    note->setWordWrap(true);
    applyTextColor(note, UiColor::secondary);
    ScaledFontModifier::apply(note, {.size = 11}, *m_services.preferences);
    rows->addWidget(note);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* done = new QPushButton(uiString(texts::kDone), this);
    done->setObjectName(QStringLiteral("recording.options.done"));
    done->setDefault(true);
    // Done only accepts, because every value was already written as its control changed.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    rows->addLayout(footer);

    // The lambda captures this, which is why the destructor must remove the observer.
    m_observer = m_services.session->addObserver([this] { refresh(); });
    followUIScale(this, *m_services.preferences, [this](double scale) { applyScale(scale); });
    // This runs only after every control exists, since it writes to all of them.
    refresh();
    // The folder's path wraps at the sheet's set width.
    keepHeightToWrappedLines(*this);
}

RecordingOptionsSheet::~RecordingOptionsSheet()
{
    // The session outlives the sheet; without this removal, a later change would call refresh on a
    // destroyed sheet.
    m_services.session->removeObserver(m_observer);
}

void RecordingOptionsSheet::buildForm()
{
    // The form is created without a parent and added into the dialog's column, which takes
    // ownership. FieldsStayAtSizeHint keeps each combo box at its natural width instead of
    // stretching it across the row.
    m_form = new QFormLayout;
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    static_cast<QVBoxLayout*>(layout())->addLayout(m_form);

    m_countdown = addPicker("recording.options.countdown", texts::kCountdownLabel, kCountdowns, texts::countdownChoice,
                            &RecordingPreferences::countdown);
    m_frameRate = addPicker("recording.options.framerate", texts::kFrameRateLabel, kFrameRates, texts::frameRateChoice,
                            &RecordingPreferences::framesPerSecond);
    m_dimension = addPicker("recording.options.dimension", texts::kMaximumDimensionLabel, kDimensions,
                            texts::dimensionChoice, &RecordingPreferences::maximumDimension);
    m_pointer = addToggle("recording.options.pointer", texts::kShowPointer, &RecordingPreferences::showsCursor);
    m_clicks = addToggle("recording.options.clicks", texts::kHighlightClicks, &RecordingPreferences::showsClicks);
}

QComboBox* RecordingOptionsSheet::addPicker(const char* name, std::string_view label,
                                            const std::vector<std::int64_t>& values, std::string (*text)(std::int64_t),
                                            std::int64_t RecordingPreferences::*field)
{
    // text turns each value into its label; for example, dimensionChoice(1920) gives "1920
    // pixels", while the raw value is kept as qlonglong item data.
    QFormLayout* form = m_form;
    auto* box = new QComboBox(this);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(uiString(label));
    for (const std::int64_t value : values)
        box->addItem(uiString(text(value)), QVariant::fromValue<qlonglong>(value));
    // Only the user's choice writes; the refresh that follows a change sets the index silently.
    connect(box, &QComboBox::activated, this, [this, box, field](int index) {
        // The preferences are read fresh at the moment of the choice, so the other fields keep
        // whatever the session holds now, not what they held when the sheet opened.
        RecordingPreferences preferences = m_services.session->state().preferences;
        preferences.*field = box->itemData(index).toLongLong();
        m_services.session->setPreferences(std::move(preferences));
    });
    form->addRow(uiString(label), box);
    // The box is remembered so refresh can set it from the same field.
    m_pickers.push_back({box, field});
    return box;
}

QCheckBox* RecordingOptionsSheet::addToggle(const char* name, std::string_view label, bool RecordingPreferences::*field)
{
    QFormLayout* form = m_form;
    auto* box = new QCheckBox(uiString(label), this);
    box->setObjectName(QString::fromLatin1(name));
    // toggled also fires when the box is set from code; refresh blocks it, and the equality check
    // drops a write that would change nothing.
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
        RecordingPreferences preferences = m_services.session->state().preferences;
        if (preferences.*field == on)
            return;
        preferences.*field = on;
        m_services.session->setPreferences(std::move(preferences));
    });
    // A single-widget row spans both columns, so the check box's own text serves as its label.
    form->addRow(box);
    m_toggles.push_back({box, field});
    return box;
}

void RecordingOptionsSheet::buildDestination()
{
    // A folder name longer than the line breaks inside, so the whole path shows at any scale.
    m_destination = new WrappingPathText(this);
    m_destination->setObjectName(QStringLiteral("recording.destination"));
    m_destination->setAccessibleName(uiString(texts::kDestinationName));
    layout()->addWidget(m_destination);

    m_chooseFolder = new QPushButton(uiString(texts::kChooseFolder), this);
    m_chooseFolder->setObjectName(QStringLiteral("recording.options.choose"));
    // The button is not auto-default, so focusing it does not take Enter away from Done.
    m_chooseFolder->setAutoDefault(false);
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] { chooseDestination(); });
    auto* row = new QHBoxLayout;
    row->addWidget(m_chooseFolder);
    row->addStretch(1);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void RecordingOptionsSheet::chooseDestination()
{
    // A second click while the picker is open is ignored.
    if (m_showingDestinationPicker)
        return;
    m_showingDestinationPicker = true;
    const RecordingPreferences& current = m_services.session->state().preferences;
    std::optional<std::filesystem::path> start;
    // The picker starts at the saved folder; an empty destinationPath passes nullopt, leaving the
    // start to the chooser.
    if (!current.destinationPath.empty())
        start = std::filesystem::path(current.destinationPath);
    QPointer<RecordingOptionsSheet> self(this);
    RecordingSessionControlling* session = m_services.session;
    m_services.folderChooser->chooseFolder(
        std::string(texts::kChooseFolderMessage), start, [self, session](std::optional<std::filesystem::path> folder) {
            if (self)
                self->m_showingDestinationPicker = false;
            // The session outlives the sheet, so a folder picked as the sheet closed still counts.
            if (!folder || !folder->is_absolute())
                return;
            // Only destinationPath changes; every other field is taken from the session as it
            // stands when the pick returns.
            RecordingPreferences preferences = session->state().preferences;
            preferences.destinationPath = folder->string();
            session->setPreferences(std::move(preferences));
        });
}

void RecordingOptionsSheet::refresh()
{
    const RecordingPreferences& preferences = m_services.session->state().preferences;
    for (const Picker& picker : m_pickers) {
        // findData matches the stored integer; for example, framesPerSecond 60 finds index 1 of
        // {30, 60}, and a missing value gives -1.
        const int index = picker.box->findData(QVariant::fromValue<qlonglong>(preferences.*(picker.field)));
        // A value outside the choices (the session holds them to the choices) shows no choice.
        picker.box->setCurrentIndex(index);
    }
    for (const Toggle& toggle : m_toggles) {
        // Blocking toggled keeps this setting from writing back to the session.
        const QSignalBlocker quiet(toggle.box);
        toggle.box->setChecked(preferences.*(toggle.field));
    }
    // The shown path comes from defaultDestination together with the user's folders, not from
    // destinationPath directly.
    const std::filesystem::path destination = preferences.defaultDestination(m_services.folders);
    const QString text = uiString(texts::kSaveToPrefix) + QString::fromStdString(destination.string());
    m_destination->setText(text);
    // Screen readers get the bare path, while the visible text carries the "Save to: " prefix.
    m_destination->setAccessibleDescription(QString::fromStdString(destination.string()));
}

void RecordingOptionsSheet::applyScale(double scale)
{
    // This runs through followUIScale with each scale and reapplies margins, spacing and the fixed
    // width that the path line wraps against.
    auto* rows = static_cast<QVBoxLayout*>(layout());
    const int margin = scaledMetric(kMargin, scale);
    rows->setContentsMargins(margin, margin, margin, margin);
    rows->setSpacing(scaledMetric(kSheetSpacing, scale));
    setFixedWidth(scaledMetric(kWidth, scale));
}

} // namespace kestrova::app
