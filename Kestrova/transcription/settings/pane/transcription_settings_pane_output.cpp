// The pane's transcript output (format, speaker labels, the names list) and where transcripts go
// (beside the source or a chosen folder, with the folder's availability checked off the GUI thread).
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"

#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_builders.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_texts.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace kestrova::transcription {

namespace {

using app::uiString;

// Copies the text and lowers each ASCII letter. Each char goes through `unsigned char` because
// passing a negative char to `std::tolower` is undefined. `refreshOutput` uses this so the active
// model id matches `defaultTranscriptionModelID` whatever its case.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Ties each format to its label and help text. The order of `kFormats` is the format picker's item
// order: the `activated` handler maps a picked index to `kFormats[index].format`, and
// `refreshOutput` maps the stored format back to an index with `find`.
struct FormatLook {
    TranscriptFormat format;
    std::string_view label;
    std::string_view help;
};

constexpr FormatLook kFormats[] = {
    {TranscriptFormat::text, kTextFormatLabel, kTextFormatHelp},
    {TranscriptFormat::srt, kSrtFormatLabel, kSrtFormatHelp},
    {TranscriptFormat::vtt, kVttFormatLabel, kVttFormatHelp},
};

} // namespace

// Transcript output --------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildOutputSection()
{
    // `PaneTexts` is built with `m_scale`, so labels, help lines and fonts made through it are
    // sized for the pane's scale.
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Three help lines sit above the full options, and `refreshOutput` decides which of them show.
    // `m_selectModelFirst` shows with no active model, `m_otherModelHelp` with an active model
    // other than the default, and `m_optionsKept` in that case too when the stored options are not
    // the plain ones.
    m_selectModelFirst = t.help(kSelectModelFirstText, box);
    m_selectModelFirst->setObjectName("selectModelFirstText");
    layout->addWidget(m_selectModelFirst);
    m_otherModelHelp = t.help(kOtherModelPlainTextHelp, box);
    layout->addWidget(m_otherModelHelp);
    m_optionsKept = t.help(kOptionsKeptHelp, box);
    layout->addWidget(m_optionsKept);

    // `m_fullOptions` holds every output control. `refreshOutput` shows it only while the default
    // model is active.
    m_fullOptions = new QWidget(box);
    auto* full = new QVBoxLayout(m_fullOptions);
    full->setContentsMargins(0, 0, 0, 0);
    auto* formatRow = new QHBoxLayout;
    auto* formatTitle = t.label(kSaveAsTitle, 11, m_fullOptions, app::UiColor::primary, false);
    m_format = new QComboBox(m_fullOptions);
    m_format->setObjectName("formatPicker");
    m_format->setAccessibleName(uiString(kSaveAsTitle));
    // Items are added in `kFormats` order, so picker index i is always `kFormats[i]`.
    for (const auto& f : kFormats)
        m_format->addItem(uiString(f.label));
    formatTitle->setBuddy(m_format);
    formatRow->addWidget(formatTitle);
    formatRow->addStretch();
    formatRow->addWidget(m_format);
    full->addLayout(formatRow);
    // Starts empty; `refreshOutput` sets the help of the current format.
    m_formatHelp = t.help({}, m_fullOptions);
    full->addWidget(m_formatHelp);
    m_speakers = new QCheckBox(uiString(kSpeakerLabelsTitle), m_fullOptions);
    m_speakers->setObjectName("speakerLabelsToggle");
    full->addWidget(m_speakers);
    m_speakerHelp = t.help(kSpeakerHelpText, m_fullOptions);
    full->addWidget(m_speakerHelp);

    // The names list content is built as its own widget and handed to the `DisclosureGroup`, whose
    // trailing label then becomes the term count.
    auto* names = new QWidget(this);
    auto* namesLayout = new QVBoxLayout(names);
    namesLayout->setContentsMargins(0, 0, 0, 0);
    namesLayout->addWidget(t.help(kNamesListHelp, names));
    m_vocabulary = new QPlainTextEdit(names);
    m_vocabulary->setObjectName("namesListEditor");
    m_vocabulary->setAccessibleName(uiString(kNamesListTitle));
    m_vocabulary->setFont(t.font(11));
    // The height follows the scale: at a scale of 2.0 the editor is 130 pixels high.
    m_vocabulary->setFixedHeight(static_cast<int>(65 * m_scale));
    // Tab moves focus out of the editor instead of typing a tab into the list.
    m_vocabulary->setTabChangesFocus(true);
    namesLayout->addWidget(m_vocabulary);
    namesLayout->addWidget(t.help(kNamesListUploadHelp, names));
    auto* clearRow = new QHBoxLayout;
    clearRow->addWidget(t.help(kNamesListKeptHelp, names), 1);
    m_clearList = new QPushButton(uiString(kClearListTitle), names);
    m_clearList->setObjectName("clearListButton");
    clearRow->addWidget(m_clearList);
    namesLayout->addLayout(clearRow);
    m_namesGroup = new DisclosureGroup(uiString(kNamesListTitle), names, m_fullOptions);
    m_namesGroup->setObjectName("namesListGroup");
    m_termCount = m_namesGroup->trailingLabel();
    m_termCount->setObjectName("termCount");
    m_termCount->setFont(t.font(10));
    app::applyTextColor(m_termCount, app::UiColor::secondary);
    full->addWidget(m_namesGroup);
    // Starts empty; `refreshOutput` fills it and shows it only when the vocabulary has a problem.
    m_vocabularyProblem = t.label({}, 10, m_fullOptions, app::UiColor::orange);
    m_vocabularyProblem->setObjectName("vocabularyProblem");
    full->addWidget(m_vocabularyProblem);
    layout->addWidget(m_fullOptions);

    // Each handler copies the current options from `m_model`, changes one field and stores the
    // whole set. `activated` fires only for the user's choice, not for `setCurrentIndex`.
    connect(m_format, &QComboBox::activated, this, [this](int index) {
        auto options = m_model.options();
        options.format = kFormats[index].format;
        storeOptions(options);
    });
    connect(m_speakers, &QCheckBox::toggled, this, [this](bool on) {
        auto options = m_model.options();
        options.speakers = on;
        storeOptions(options);
    });
    // `textChanged` fires on every keystroke. Comparing with the stored vocabulary skips a write
    // when nothing differs. `refreshOutput` sets the text under a signal blocker, so its own
    // updates never come back here.
    connect(m_vocabulary, &QPlainTextEdit::textChanged, this, [this] {
        auto options = m_model.options();
        const auto text = m_vocabulary->toPlainText().toStdString();
        if (text == options.vocabulary)
            return;
        options.vocabulary = text;
        storeOptions(options);
    });
    // Stores an empty list. The editor's text follows when `refreshOutput` next runs, because it
    // rewrites the editor whenever the text differs from the stored list.
    connect(m_clearList, &QPushButton::clicked, this, [this] {
        auto options = m_model.options();
        options.vocabulary.clear();
        storeOptions(options);
    });
    return box;
}

// Writes the options against the model's defaults, then reloads `m_model`. Without the reload, the
// next handler would copy stale options and overwrite this change.
void TranscriptionSettingsPane::storeOptions(const TranscriptionOptions& options)
{
    saveTranscriptionOptions(options, m_model.defaults());
    m_model.reload();
}

// Copies the stored options and the active model into the widgets. Every programmatic change to a
// control that has a handler is made under a `QSignalBlocker`, so refreshing never stores again.
void TranscriptionSettingsPane::refreshOutput()
{
    const auto& value = m_model.activeResolution().value;
    const auto* active = std::get_if<ActiveModelResolution::Active>(&value);
    // "full" means the active model's id, lowered, equals `defaultTranscriptionModelID`. No active
    // model, or any other id, hides the full controls.
    const bool full = active && lowered(active->id) == defaultTranscriptionModelID;
    const auto& options = m_model.options();
    const auto terms = TranscriptionOptions::vocabularyTerms(options.vocabulary);
    m_selectModelFirst->setVisible(!active);
    m_otherModelHelp->setVisible(active && !full);
    // Example: with another model active and the stored format srt, this note shows. With text
    // format, no speaker labels and no terms, it stays hidden.
    m_optionsKept->setVisible(active && !full &&
                              (options.format != TranscriptFormat::text || options.speakers || !terms.empty()));
    m_fullOptions->setVisible(full);

    // The format's position in `kFormats`: for vtt this is 2. The same index selects both the
    // picker item and the help text.
    const auto formatIndex = std::ranges::find(kFormats, options.format, &FormatLook::format) - std::begin(kFormats);
    {
        QSignalBlocker block(m_format);
        m_format->setCurrentIndex(static_cast<int>(formatIndex));
    }
    m_formatHelp->setText(uiString(kFormats[formatIndex].help));
    {
        QSignalBlocker block(m_speakers);
        m_speakers->setChecked(options.speakers);
    }
    m_speakerHelp->setVisible(options.speakers);
    // The editor is rewritten only when its text differs, because `setPlainText` resets the cursor
    // and undo history and would disturb typing.
    if (m_vocabulary->toPlainText().toStdString() != options.vocabulary) {
        QSignalBlocker block(m_vocabulary);
        m_vocabulary->setPlainText(uiString(options.vocabulary));
    }
    m_clearList->setEnabled(!options.vocabulary.empty());
    // The count is of parsed terms, not lines: none gives a blank label, one gives "1 term", three
    // give "3 terms".
    m_termCount->setText(terms.empty()     ? QString()
                         : terms.size() == 1 ? QStringLiteral("1 term")
                                             : QStringLiteral("%1 terms").arg(terms.size()));
    const auto problem = TranscriptionOptions::vocabularyProblem(options);
    m_vocabularyProblem->setVisible(problem.has_value());
    m_vocabularyProblem->setText(problem ? uiString(*problem) : QString());
}

// Transcript destination ---------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildDestinationSection()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* modeRow = new QHBoxLayout;
    auto* modeTitle = t.label(kSaveToTitle, 12, box, app::UiColor::primary, false);
    // Index 0 is the same folder and 1 is a custom folder. Both the `activated` handler and
    // `refreshDestination` depend on this order.
    m_saveTo = new QComboBox(box);
    m_saveTo->setObjectName("saveToPicker");
    m_saveTo->setAccessibleName(uiString(kSaveToTitle));
    m_saveTo->addItem(uiString(kSameFolderOption));
    m_saveTo->addItem(uiString(kCustomFolderOption));
    modeTitle->setBuddy(m_saveTo);
    modeRow->addWidget(modeTitle);
    modeRow->addStretch();
    modeRow->addWidget(m_saveTo);
    layout->addLayout(modeRow);

    m_folderControls = new QWidget(box);
    auto* folder = new QVBoxLayout(m_folderControls);
    folder->setContentsMargins(0, 0, 0, 0);
    auto* choose = new QPushButton(QIcon::fromTheme("folder"), uiString(kChooseFolderTitle), m_folderControls);
    choose->setObjectName("chooseTranscriptFolderButton");
    // With no folder chooser service the button stays disabled, and `chooseFolder` returns early
    // for the same case.
    choose->setEnabled(static_cast<bool>(m_services.folderChooser));
    folder->addWidget(choose, 0, Qt::AlignLeft);
    m_noFolder = t.label(kNoFolderChosenText, 10, m_folderControls, app::UiColor::orange);
    m_noFolder->setObjectName("noFolderChosenLine");
    folder->addWidget(m_noFolder);
    m_folderPathLabel = t.label({}, 10, m_folderControls, app::UiColor::secondary, false);
    m_folderPathLabel->setObjectName("transcriptFolderPath");
    folder->addWidget(m_folderPathLabel);
    m_availabilityLine = t.label({}, 10, m_folderControls);
    m_availabilityLine->setObjectName("folderAvailabilityLine");
    folder->addWidget(m_availabilityLine);
    m_bookmarkError = t.label(kBookmarkFailedText, 10, m_folderControls, app::UiColor::red);
    folder->addWidget(m_bookmarkError);
    layout->addWidget(m_folderControls);
    layout->addWidget(t.help(kDestinationNote, box));

    connect(choose, &QPushButton::clicked, this, &TranscriptionSettingsPane::chooseFolder);
    // The mode is written straight to the destination preferences. The pane then refreshes and
    // checks availability, so switching to a custom folder checks the stored folder at once.
    connect(m_saveTo, &QComboBox::activated, this, [this](int index) {
        const auto mode = index == 1 ? TranscriptOutputMode::customFolder : TranscriptOutputMode::sameFolder;
        m_services.destinationDefaults->set(std::string(kTranscriptOutputModeKey), std::string(rawValue(mode)));
        refreshDestination();
        checkAvailability();
    });
    return box;
}

void TranscriptionSettingsPane::chooseFolder()
{
    if (!m_services.folderChooser)
        return;
    // The chooser opens at the current folder when one is stored, and otherwise at no given start.
    std::optional<std::filesystem::path> start;
    if (m_folderPath)
        start = std::filesystem::path(*m_folderPath);
    // The chooser may answer after the pane is gone. `QPointer` is then null and the callback does
    // nothing. A cancelled choice (no folder) is also ignored.
    QPointer<TranscriptionSettingsPane> self(this);
    m_services.folderChooser->chooseFolder(std::string(kChooseFolderMessage), start, [self](auto folder) {
        if (!self || !folder)
            return;
        auto bookmark = self->m_services.makeBookmark(*folder);
        // A failed bookmark or a failed store shows the bookmark error and keeps the old path. On
        // success the error is cleared and the path is read back from the preferences, so the
        // label shows what was stored.
        if (!bookmark || !TranscriptDestination::storeChosenFolder(*self->m_services.destinationDefaults, *bookmark, *folder)) {
            self->m_bookmarkErrorText = std::string(kBookmarkFailedText);
        } else {
            self->m_bookmarkErrorText.reset();
            self->m_folderPath = TranscriptDestination::folderPath(*self->m_services.destinationDefaults);
        }
        self->refreshDestination();
        self->checkAvailability();
    });
}

void TranscriptionSettingsPane::checkAvailability()
{
    auto& defaults = *m_services.destinationDefaults;
    const auto mode = transcriptOutputModeFromRaw(defaults.stringValue(kTranscriptOutputModeKey).value_or(""));
    const auto path = TranscriptDestination::folderPath(defaults);
    // Each call takes a new generation. A result is applied only if its generation is still
    // current. Example: check 4 is slow, then a mode switch makes check 5. When check 4 finishes,
    // 4 != 5, so it is dropped.
    const auto generation = ++m_checkGeneration;
    // Same-folder mode or no stored path counts as present at once and starts no thread. The
    // generation has still advanced, so any outstanding check is discarded.
    if (mode != TranscriptOutputMode::customFolder || !path) {
        m_availability = Availability::present;
        refreshDestination();
        return;
    }
    m_availability = Availability::checking;
    refreshDestination();
    (void)TranscriptDestination::refreshBookmark(m_services.destinationDefaults, m_services.makeBookmark, m_threads);
    // Counts checks still in flight. A result lowers the count before the generation test, so
    // stale results are counted too. A result that arrives after the pane is gone does not lower
    // it.
    ++m_checksRunning;
    // The worker thread captures the path by value. It uses the `error_code` overload of `exists`,
    // so a failing lookup throws nothing and gives false, shown as missing. The result goes back
    // through the executor, and `*alive` is read before the pane is touched.
    m_threads.start([path = *path, executor = m_services.executor, alive = m_alive, this, generation] {
        std::error_code error;
        const bool exists = std::filesystem::exists(std::filesystem::path(path), error);
        executor->post([alive, this, generation, exists] {
            if (!*alive)
                return;
            --m_checksRunning;
            if (generation != m_checkGeneration)
                return;
            m_availability = exists ? Availability::present : Availability::missing;
            refreshDestination();
        });
    });
}

void TranscriptionSettingsPane::refreshDestination()
{
    const auto& defaults = *m_services.destinationDefaults;
    // The mode is read from the preferences each time. A missing or unknown value parses to no
    // mode, which counts as the same folder.
    const bool custom = transcriptOutputModeFromRaw(defaults.stringValue(kTranscriptOutputModeKey).value_or("")) ==
                        TranscriptOutputMode::customFolder;
    {
        QSignalBlocker block(m_saveTo);
        m_saveTo->setCurrentIndex(custom ? 1 : 0);
    }
    m_folderControls->setVisible(custom);
    m_noFolder->setVisible(!m_folderPath);
    m_folderPathLabel->setVisible(m_folderPath.has_value());
    if (m_folderPath) {
        const QString path = QString::fromStdString(*m_folderPath);
        m_folderPathLabel->setToolTip(path);
        // Long paths are cut in the middle to 460 pixels times the scale. The tooltip keeps the
        // full path.
        m_folderPathLabel->setText(
            m_folderPathLabel->fontMetrics().elidedText(path, Qt::ElideMiddle, static_cast<int>(460 * m_scale)));
    }
    // The line shows only with a stored path while checking or missing. Its text and colour are
    // set only for those two states; when present it is hidden and its old text stays.
    m_availabilityLine->setVisible(m_folderPath && m_availability != Availability::present);
    if (m_availability == Availability::checking) {
        m_availabilityLine->setText(uiString(kCheckingText));
        app::applyTextColor(m_availabilityLine, app::UiColor::tertiary);
    } else if (m_availability == Availability::missing) {
        m_availabilityLine->setText(uiString(kFolderMissingText));
        app::applyTextColor(m_availabilityLine, app::UiColor::orange);
    }
    m_availabilityLine->setWordWrap(true);
    m_bookmarkError->setVisible(m_bookmarkErrorText.has_value());
}

} // namespace kestrova::transcription
