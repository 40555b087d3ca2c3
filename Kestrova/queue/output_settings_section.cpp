/*
 * Builds and drives the Output settings widget: a radio group for the three output modes, a
 * custom-folder panel with its two buttons, and labels for the stored path, its availability and
 * any bookmark failure. The mode is read from the "outputMode" preference each time it is needed,
 * never cached, so every redraw follows the store. A folder from the folder panel or from a
 * mounted share goes through useFolder, which stores bookmark and path together. postRefresh then
 * queues refreshAvailability on the executor, and the availability model's changed signal triggers
 * updateView. Each non-spontaneous showing resets the model to checking before a fresh refresh.
 */
#include "Kestrova/queue/output_settings_section.h"

#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/flow_layout.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/remote/remote_computer_browser_view.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrova::app {

namespace {

// Fixed colours for the warnings (no folder, folder missing) and the bookmark error; unlike the
// faded texts they do not come from the palette.
const QColor kOrange(0xE0, 0x7B, 0x00);
const QColor kRed(0xD7, 0x26, 0x1E);

// A path on one line, shortened in the middle to the width it gets; the whole path is its
// tool tip.
class ElidedPathLabel final : public QLabel {
public:
    using QLabel::QLabel;

    // The whole path is kept so that each resize elides it again from the full text, not from an
    // already shortened one.
    void setPath(const QString& path)
    {
        m_path = path;
        setToolTip(path);
        updateElided();
    }

protected:
    // The base handler runs first so that contentsRect already has the new size when the text is
    // elided.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        updateElided();
    }

private:
    // ElideMiddle keeps the start and the end of the path around an ellipsis, fitted to the
    // contents width in pixels; an empty path gives empty text.
    void updateElided() { setText(fontMetrics().elidedText(m_path, Qt::ElideMiddle, contentsRect().width())); }

    QString m_path;
};

// The window-text colour with its alpha replaced: 0.6 for the path and help texts, 0.35 for the
// checking status.
QColor faded(const QWidget& widget, double opacity)
{
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(opacity);
    return color;
}

// Changes only this label's palette; the parent and sibling labels keep theirs.
void setTextColor(QLabel& label, const QColor& color)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

constexpr double kSmallTextSize = 10;

// With wrap true this is a plain wrapping QLabel for sentences; with wrap false it is an
// ElidedPathLabel for the one-line path, which updateView relies on when it casts m_pathLabel back
// to that type.
QLabel* makeTextLabel(QWidget* parent, const char* objectName, const OutputSettingsSection::Services& services,
                      bool wrap)
{
    auto* label = wrap ? new QLabel(parent) : new ElidedPathLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    // With live preferences the font follows later scale changes; otherwise it is fixed at the
    // scale given in the services.
    if (services.livePreferences)
        ScaledFontModifier::apply(label, {.size = kSmallTextSize}, *services.livePreferences);
    else
        label->setFont(scaledFont({.size = kSmallTextSize}, services.uiScale));
    label->setWordWrap(wrap);
    if (!wrap) {
        label->setMinimumWidth(1); // the text is elided to any width
        // An ignored horizontal policy lets the layout give the label less than its text width, so
        // a long path never widens the pane.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    return label;
}

} // namespace

// The model has the section as parent and goes with it. buildLayout must come before the first
// updateView, which touches every label and the button group.
OutputSettingsSection::OutputSettingsSection(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_availability(new OutputAvailabilityModel(this))
{
    buildLayout();
    connect(m_availability, &OutputAvailabilityModel::changed, this, &OutputSettingsSection::updateView);
    updateView();
}

void OutputSettingsSection::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* box = new QGroupBox(uiString(kOutputSectionTitle), this);
    outer->addWidget(box);
    outer->addStretch(1); // extra height goes below the section, never between its rows
    auto* column = new QVBoxLayout(box);
    column->setSpacing(6);

    column->addWidget(new QLabel(uiString(kSaveConvertedFilesLabel), box));
    m_modeGroup = new QButtonGroup(this);
    // Each button's id is the enum's integer value, which is how idClicked and updateView map
    // buttons to modes and back.
    const std::pair<OutputMode, QString> options[] = {
        {OutputMode::sameFolder, uiString(kSameFolderModeTitle)},
        {OutputMode::customFolder, uiString(kCustomFolderModeTitle)},
        {OutputMode::askEachTime, uiString(kAskEachTimeModeTitle)},
    };
    for (const auto& [mode, title] : options) {
        auto* radio = new ChoiceRadioButton(title, box);
        // Names such as outputMode_customFolder are built from the raw preference value.
        radio->setObjectName(QStringLiteral("outputMode_") + QString::fromLatin1(rawValue(mode)));
        m_modeGroup->addButton(radio, static_cast<int>(mode));
        column->addWidget(radio);
    }
    // idClicked comes only from user clicks, not from setChecked in updateView, so a redraw never
    // writes the preference.
    connect(m_modeGroup, &QButtonGroup::idClicked, this,
            [this](int id) { pickMode(static_cast<OutputMode>(id)); });

    m_customFolderBox = new QWidget(box);
    auto* custom = new QVBoxLayout(m_customFolderBox);
    custom->setContentsMargins(20, 2, 0, 2);
    custom->setSpacing(3);
    // The two buttons wrap onto two lines where the pane is too narrow for both.
    auto* buttons = new FlowLayout(nullptr, custom->spacing() + 3);
    m_chooseFolderButton = new QPushButton(QIcon::fromTheme(QStringLiteral("folder")),
                                           uiString(kChooseFolderButtonTitle), m_customFolderBox);
    m_chooseFolderButton->setObjectName(QStringLiteral("chooseFolderButton"));
    m_chooseComputerButton = new QPushButton(QIcon::fromTheme(QStringLiteral("network-workgroup")),
                                             uiString(kChooseComputerButtonTitle), m_customFolderBox);
    m_chooseComputerButton->setObjectName(QStringLiteral("chooseComputerButton"));
    // The computer button needs both a presenter to show the sheet and a factory for its services;
    // with either missing it stays disabled and its tool tip says why.
    const bool canChooseComputer = m_services.presenter && m_services.remoteServices;
    m_chooseComputerButton->setEnabled(canChooseComputer);
    if (!canChooseComputer)
        m_chooseComputerButton->setToolTip(uiString(kChooseComputerUnavailableText));
    connect(m_chooseComputerButton, &QPushButton::clicked, this, &OutputSettingsSection::chooseComputer);
    buttons->addWidget(m_chooseFolderButton);
    buttons->addWidget(m_chooseComputerButton);
    custom->addLayout(buttons);
    connect(m_chooseFolderButton, &QPushButton::clicked, this, &OutputSettingsSection::chooseFolder);
    // Without a folder panel there is nothing the button could do.
    m_chooseFolderButton->setEnabled(m_services.folderChooser != nullptr);

    // Only the path label elides; status, no-folder and error texts wrap.
    m_pathLabel = makeTextLabel(m_customFolderBox, "outputFolderPath", m_services, false);
    m_statusLabel = makeTextLabel(m_customFolderBox, "outputFolderStatus", m_services, true);
    m_noFolderLabel = makeTextLabel(m_customFolderBox, "outputFolderNotChosen", m_services, true);
    m_noFolderLabel->setText(uiString(kNoFolderText));
    m_errorLabel = makeTextLabel(m_customFolderBox, "outputFolderError", m_services, true);
    setTextColor(*m_pathLabel, faded(*this, 0.6));
    setTextColor(*m_noFolderLabel, kOrange);
    setTextColor(*m_errorLabel, kRed);
    for (QLabel* label : {m_pathLabel, m_statusLabel, m_noFolderLabel, m_errorLabel})
        custom->addWidget(label);
    column->addWidget(m_customFolderBox);

    m_helpLabel = makeTextLabel(box, "outputHelp", m_services, true);
    m_helpLabel->setText(uiString(kOutputHelpText));
    setTextColor(*m_helpLabel, faded(*this, 0.6));
    column->addWidget(m_helpLabel);
}

// An absent key and a stored text that is none of the three raw values both read as sameFolder.
OutputMode OutputSettingsSection::mode() const
{
    std::optional<std::string> raw = m_services.preferences->stringValue(kOutputModeKey);
    return raw ? outputModeFromRawValue(*raw).value_or(OutputMode::sameFolder) : OutputMode::sameFolder;
}

void OutputSettingsSection::pickMode(OutputMode picked)
{
    std::optional<std::string> raw = m_services.preferences->stringValue(kOutputModeKey);
    if (raw && *raw == rawValue(picked))
        return;
    // An unknown stored value shows as sameFolder; picking sameFolder still writes it.
    const bool modeChanged = picked != mode();
    // Written before updateView so the redraw reads the new mode.
    m_services.preferences->set(std::string(kOutputModeKey), std::string(rawValue(picked)));
    updateView();
    if (modeChanged)
        postRefresh();
    // "Custom folder…" asks for the folder right away; cancelling keeps the mode and says no
    // folder is chosen.
    if (modeChanged && picked == OutputMode::customFolder)
        chooseFolder();
}

// The panel opens at the stored path when there is one. The callback may come after the section is
// gone, so it holds a QPointer and does nothing when the section was deleted or the panel was
// cancelled.
void OutputSettingsSection::chooseFolder()
{
    if (!m_services.folderChooser)
        return;
    QPointer<OutputSettingsSection> self(this);
    std::optional<std::filesystem::path> start;
    if (auto stored = OutputDestination::storedFolderPath(*m_services.preferences))
        start = std::filesystem::path(*stored);
    OutputDestination::chooseFolder(*m_services.folderChooser, std::string(kChooseOutputFolderMessage), start,
                                    [self](std::optional<std::filesystem::path> folder) {
                                        if (!self || !folder)
                                            return;
                                        self->useFolder(*folder);
                                        self->postRefresh();
                                    });
}

void OutputSettingsSection::chooseComputer()
{
    // At most one sheet at a time: m_remoteSheet is a QPointer, so it turns null once the sheet is
    // destroyed and the button works again.
    if (!m_services.presenter || !m_services.remoteServices || m_remoteSheet)
        return;
    QPointer<OutputSettingsSection> self(this);
    auto onMounted = [self](const std::filesystem::path& folder) {
        if (self)
            self->useMountedShare(folder);
    };
    // The scale is read now, so the sheet opens at the current scale.
    const double uiScale = m_services.livePreferences ? currentUIScale(*m_services.livePreferences) : m_services.uiScale;
    // The sheet's services get the shared m_remoteThreads, so mounts under way are not tied to the
    // section's lifetime.
    auto services = m_services.remoteServices(m_remoteThreads);
    m_services.presenter->present(
        window(),
        [self, services = std::move(services), onMounted, uiScale](QWidget* parent) -> QDialog* {
            auto model = std::make_unique<RemoteComputerViewModel>(services, onMounted);
            auto* sheet = new RemoteComputerBrowserView(std::move(model), uiScale, parent);
            if (self)
                self->m_remoteSheet = sheet;
            return sheet;
        },
        [](QDialog*, int) {});
}

void OutputSettingsSection::useMountedShare(const std::filesystem::path& folder)
{
    // The folder is stored before the sheet is accepted, and the recheck is queued last.
    useFolder(folder);
    if (m_remoteSheet)
        m_remoteSheet->accept();
    postRefresh();
}

// The new folder takes effect only when the bookmark is made and storeChosenFolder succeeds;
// otherwise the error is set and the shown path falls back to the one still stored.
void OutputSettingsSection::useFolder(const std::filesystem::path& folder)
{
    presets::Preferences& preferences = *m_services.preferences;
    base::SysResult<BookmarkData> bookmark = OutputDestination::defaultBookmarkData(folder);
    if (bookmark && OutputDestination::storeChosenFolder(preferences, *bookmark, folder)) {
        m_bookmarkError.reset();
        // The new folder shows as checking until the queued refresh answers.
        m_availability->showChecking(folder.string());
    } else {
        // The previous folder stays stored and in use.
        m_bookmarkError = std::string(kBookmarkFailedMessage);
        m_availability->showChecking(OutputDestination::storedFolderPath(preferences));
    }
    updateView();
}

void OutputSettingsSection::prepareAvailability()
{
    // A reopened section drops any earlier bookmark error and shows the stored path as checking.
    m_bookmarkError.reset();
    m_availability->showChecking(OutputDestination::storedFolderPath(*m_services.preferences));
    updateView();
}

void OutputSettingsSection::refreshAvailability()
{
    // Mode and stored path are read now. The model gets two workers bound to the executor and
    // m_availabilityThreads: one that refreshes the stored path from its bookmark and one that
    // checks the path exists.
    m_availability->refresh(mode(), OutputDestination::storedFolderPath(*m_services.preferences),
                            OutputAvailabilityModel::refreshedStoredPath(m_services.preferences, m_services.executor,
                                                                         m_availabilityThreads),
                            OutputAvailabilityModel::pathExists(m_services.executor, m_availabilityThreads));
}

void OutputSettingsSection::postRefresh()
{
    QPointer<OutputSettingsSection> self(this);
    // Runs later on the executor, and not at all if the section was deleted meanwhile; each post
    // runs its own refresh.
    m_services.executor->post([self] {
        if (self)
            self->refreshAvailability();
    });
}

void OutputSettingsSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system; only shows the application causes recheck the
    // folder.
    if (event->spontaneous())
        return;
    prepareAvailability();
    postRefresh();
}

void OutputSettingsSection::updateView()
{
    // Draws everything from the stored mode, the model's path and availability, and
    // m_bookmarkError, and writes no preference.
    const OutputMode current = mode();
    // setChecked is called only when the button is not already checked; an unknown stored mode
    // checks sameFolder.
    if (QAbstractButton* button = m_modeGroup->button(static_cast<int>(current)); button && !button->isChecked())
        button->setChecked(true);

    const bool custom = current == OutputMode::customFolder;
    m_customFolderBox->setVisible(custom);

    const std::optional<std::string>& path = m_availability->displayedPath();
    // With no path the label is emptied and hidden, and the no-folder warning shows instead.
    static_cast<ElidedPathLabel*>(m_pathLabel)->setPath(path ? pathText(std::filesystem::path(*path)) : QString());
    m_pathLabel->setVisible(path.has_value());
    m_noFolderLabel->setVisible(!path);

    switch (m_availability->availability()) {
    case OutputAvailabilityModel::Availability::checking:
        m_statusLabel->setText(uiString(kCheckingFolderText));
        setTextColor(*m_statusLabel, faded(*this, 0.35));
        break;
    case OutputAvailabilityModel::Availability::present:
        m_statusLabel->clear();
        break;
    case OutputAvailabilityModel::Availability::missing:
        m_statusLabel->setText(uiString(kFolderNotAvailableText));
        setTextColor(*m_statusLabel, kOrange);
        break;
    }
    // The status line shows only when there is a path that is checking or missing.
    m_statusLabel->setVisible(path && m_availability->availability() != OutputAvailabilityModel::Availability::present);

    // The error stays until a later successful folder choice or the next showing clears it.
    m_errorLabel->setText(m_bookmarkError ? QString::fromStdString(*m_bookmarkError) : QString());
    m_errorLabel->setVisible(m_bookmarkError.has_value());
}

} // namespace kestrova::app
