#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"

#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/folder_bookmark.h"
#include "Kestrova/transcription/settings/pane/transcription_consent_sheet.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_texts.h"
#include "Kestrova/transcription/settings/transcription_roster.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"
#include "Kestrova/transcription/settings/transcription_settings_texts.h"
#include "Kestrova/transcription/settings/upload_consent.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace kestrova::transcription {

namespace {

using app::uiString;

std::string trimmed(std::string_view text)
{
    auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct RouteLook {
    std::string_view word;
    std::string_view help;
};

RouteLook routeLook(std::optional<TranscriptionRoute> route)
{
    if (!route)
        return {"Not classified", "Not in the fetched model list yet \xE2\x80\x94 refresh the list to classify it."};
    switch (*route) {
    case TranscriptionRoute::stt:
        return {"STT", "Speech-to-text model \xE2\x80\x94 audio is sent to a dedicated transcription endpoint."};
    case TranscriptionRoute::audioChat:
        return {"Audio", "Chat model that accepts audio \xE2\x80\x94 only the extracted audio is sent."};
    case TranscriptionRoute::videoChat:
        return {"Video-only", "Chat model that accepts video only \xE2\x80\x94 the whole video file is sent."};
    case TranscriptionRoute::unsupported:
        return {"Unsupported", "This model accepts neither audio nor video, so it can\xE2\x80\x99t transcribe."};
    }
    return {"Not classified", ""};
}

struct FormatLook {
    TranscriptFormat format;
    std::string_view label;
    std::string_view help;
};

constexpr FormatLook kFormats[] = {
    {TranscriptFormat::text, "Plain text (.txt)", "A text file to read, copy or edit."},
    {TranscriptFormat::srt, "Subtitles (.srt)",
     "A separate subtitle file for video players and editors. Your video stays unchanged."},
    {TranscriptFormat::vtt, "Web subtitles (.vtt)", "A separate subtitle file for web video. Your video stays unchanged."},
};

// A control that cannot act is off and says why, in its tooltip and to assistive technologies.
void enableOrSayWhy(QWidget* control, std::optional<std::string_view> reason)
{
    control->setEnabled(!reason);
    const QString why = reason ? uiString(*reason) : QString();
    control->setToolTip(why);
    control->setAccessibleDescription(why);
}

// The focusable widgets under `layout` in the order they are laid out, so Tab follows what is
// shown: a group's header before its content, a section moved down after the ones above it.
void collectTabStops(QLayout* layout, std::vector<QWidget*>& stops)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* inner = item->layout()) {
            collectTabStops(inner, stops);
            continue;
        }
        QWidget* widget = item->widget();
        if (widget == nullptr)
            continue;
        if ((widget->focusPolicy() & Qt::TabFocus) != 0)
            stops.push_back(widget);
        if (QLayout* own = widget->layout())
            collectTabStops(own, stops);
    }
}

} // namespace

// Small builders for the form's texts, all at the interface scale.
class PaneTexts {
public:
    explicit PaneTexts(double scale) : m_scale(scale) {}

    QLabel* label(std::string_view text, double size, QWidget* parent, app::UiColor color = app::UiColor::primary,
                  bool wraps = true) const
    {
        auto* l = new QLabel(uiString(text), parent);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(wraps);
        l->setFont(app::scaledFont({.size = size}, m_scale));
        if (color != app::UiColor::primary)
            app::applyTextColor(l, color);
        return l;
    }
    QLabel* help(std::string_view text, QWidget* parent) const { return label(text, 10, parent, app::UiColor::secondary); }
    QFont font(double size, app::FontDesign design = app::FontDesign::standard) const
    {
        return app::scaledFont({.size = size, .design = design}, m_scale);
    }

private:
    double m_scale;
};

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* headerRow = new QHBoxLayout;
    m_header = new QToolButton(this);
    // A tool button reads '&' as a shortcut mark ("Privacy & uploads").
    m_header->setText(QString(title).replace('&', "&&"));
    m_header->setCheckable(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setAutoRaise(true);
    m_header->setAccessibleName(title);
    m_trailing = new QLabel(this);
    m_trailing->setTextFormat(Qt::PlainText);
    headerRow->addWidget(m_header);
    headerRow->addStretch();
    headerRow->addWidget(m_trailing);
    layout->addLayout(headerRow);
    content->setParent(this);
    layout->addWidget(content);
    connect(m_header, &QToolButton::toggled, this, [this](bool on) {
        m_header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        m_content->setVisible(on);
    });
    setExpanded(false);
    m_header->setArrowType(Qt::RightArrow);
    m_content->setVisible(false);
}

void DisclosureGroup::setExpanded(bool expanded)
{
    m_header->setChecked(expanded);
}

bool DisclosureGroup::isExpanded() const
{
    return m_header->isChecked();
}

QSize TranscriptionSettingsPane::frameSize(double uiScale, std::optional<double> screenHeight)
{
    const double height = screenHeight ? std::min(*screenHeight - 120, 720 * uiScale) : std::min(720 * uiScale, 780.0);
    return {static_cast<int>(520 * uiScale), static_cast<int>(height)};
}

std::string TranscriptionSettingsPane::displayName(std::string_view modelID)
{
    return modelID == defaultTranscriptionModelID ? std::string(texts::kDefaultModelDisplayName) : std::string(modelID);
}

TranscriptionSettingsPane::TranscriptionSettingsPane(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_model(*m_services.model), m_scale(m_services.uiScale),
      m_consent(m_model.defaults(), [model = &m_model] { model->reload(); })
{
    setObjectName("transcriptionSettingsPane");
    setFixedSize(frameSize(m_scale, m_services.screenHeight));
    if (!m_services.makeBookmark)
        m_services.makeBookmark = [](const std::filesystem::path& folder) { return app::makeFolderBookmark(folder); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: the controls inside take the focus and scroll themselves into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    body->setFont(PaneTexts(m_scale).font(12));
    m_form = new QVBoxLayout(body);
    m_form->setContentsMargins(20, 20, 20, 20);
    m_form->setSpacing(12);
    scroll->setWidget(body);

    auto section = [body](std::string_view title) {
        auto* box = new QGroupBox(uiString(title), body);
        new QVBoxLayout(box);
        return box;
    };

    m_accountSection = section({});
    m_accountGroup = new DisclosureGroup(uiString(kAccountGroupTitle), buildAccountContent(), m_accountSection);
    m_accountGroup->setObjectName("accountGroup");
    m_accountGroup->trailingLabel()->setFont(PaneTexts(m_scale).font(10));
    app::applyTextColor(m_accountGroup->trailingLabel(), app::UiColor::secondary);
    m_accountSection->layout()->addWidget(m_accountGroup);

    m_modelSection = section(kTranscriptionSectionTitle);
    m_modelSection->layout()->addWidget(buildModelSection());
    m_outputSection = section(kTranscriptOutputSectionTitle);
    m_outputSection->setFont(PaneTexts(m_scale).font(11));
    m_outputSection->layout()->addWidget(buildOutputSection());
    m_destinationSection = section({});
    m_destinationSection->layout()->addWidget(buildDestinationSection());
    m_languageSection = section({});
    m_languageSection->layout()->addWidget(buildLanguageSection());
    m_instructionsSection = section(kInstructionsSectionTitle);
    m_instructionsSection->layout()->addWidget(buildInstructionsSection());
    m_manageSection = section({});
    m_modelsGroup = new DisclosureGroup(uiString(kManageModelsTitle), buildManageModels(), m_manageSection);
    m_modelsGroup->setObjectName("manageModelsGroup");
    m_manageSection->layout()->addWidget(m_modelsGroup);
    m_privacySection = section({});
    m_privacyGroup = new DisclosureGroup(uiString(kPrivacyGroupTitle), buildPrivacyContent(), m_privacySection);
    m_privacyGroup->setObjectName("privacyGroup");
    m_privacySection->layout()->addWidget(m_privacyGroup);
    m_form->addStretch();

    connect(&m_model, &TranscriptionSettingsModel::changed, this, &TranscriptionSettingsPane::refresh);
    refresh();
}

TranscriptionSettingsPane::~TranscriptionSettingsPane()
{
    *m_alive = false;
}

QLabel* TranscriptionSettingsPane::accountStateLabel() const
{
    return m_accountGroup->trailingLabel();
}

int TranscriptionSettingsPane::accountSlot() const
{
    return m_form->indexOf(m_accountSection) == 0 ? 1 : 7;
}

bool TranscriptionSettingsPane::busy() const
{
    return m_model.verifyingKey() || m_model.metadataOperations() > 0;
}

std::optional<TranscriptionRoute> TranscriptionSettingsPane::resolvedRoute() const
{
    const auto id = m_model.activeResolution().resolvedModelID();
    return id ? m_model.route(*id) : std::nullopt;
}

// Account ------------------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildAccountContent()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_keyStatus = t.label({}, 11, box, app::UiColor::secondary);
    m_keyStatus->setObjectName("keyStatusLine");
    layout->addWidget(m_keyStatus);

    auto* fieldRow = new QHBoxLayout;
    auto* fieldTitle = t.label(kKeyFieldTitle, 12, box, app::UiColor::primary, false);
    m_keyField = new QLineEdit(box);
    m_keyField->setObjectName("apiKeyField");
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(uiString(kKeyFieldPlaceholder));
    m_keyField->setAccessibleName(uiString(kKeyFieldTitle));
    fieldTitle->setBuddy(m_keyField);
    fieldRow->addWidget(fieldTitle);
    fieldRow->addWidget(m_keyField, 1);
    layout->addLayout(fieldRow);

    auto* buttons = new QHBoxLayout;
    m_saveKey = new QPushButton(uiString(kSaveKeyTitle), box);
    m_saveKey->setObjectName("saveKeyButton");
    m_verifyKey = new QPushButton(uiString(kVerifyKeyTitle), box);
    m_verifyKey->setObjectName("verifyKeyButton");
    m_removeKey = new QPushButton(uiString(kRemoveKeyTitle), box);
    m_removeKey->setObjectName("removeKeyButton");
    app::applyTextColor(m_removeKey, app::UiColor::red);
    buttons->addWidget(m_saveKey);
    buttons->addWidget(m_verifyKey);
    buttons->addWidget(m_removeKey);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_verifyResult = t.label({}, 11, box, app::UiColor::secondary);
    m_verifyResult->setObjectName("verifyResultLine");
    layout->addWidget(m_verifyResult);
    layout->addWidget(t.help(kKeyFootnote, box));

    connect(m_keyField, &QLineEdit::returnPressed, this, &TranscriptionSettingsPane::saveKeyAction);
    connect(m_keyField, &QLineEdit::textChanged, this, [this] { refreshAccount(); });
    connect(m_saveKey, &QPushButton::clicked, this, &TranscriptionSettingsPane::saveKeyAction);
    connect(m_verifyKey, &QPushButton::clicked, this, [this] { m_model.verifyKey(); });
    connect(m_removeKey, &QPushButton::clicked, this, &TranscriptionSettingsPane::removeKeyAction);
    return box;
}

void TranscriptionSettingsPane::saveKeyAction()
{
    // The field is emptied before the save so the key never lingers in the pane.
    const std::string text = m_keyField->text().toStdString();
    m_keyField->clear();
    m_model.saveKey(text);
}

void TranscriptionSettingsPane::removeKeyAction()
{
    // The model drops a running check's answer, clears the result, deletes and reads back.
    m_model.removeKey();
}

void TranscriptionSettingsPane::refreshAccount()
{
    const auto presence = m_model.keyPresence();
    const bool present = presence == TranscriptionKeyPresence::present;
    m_accountGroup->trailingLabel()->setText(uiString(present ? kKeySavedLabel : kSetupNeededLabel));
    std::string_view status = kKeyCheckingText;
    switch (presence) {
    case TranscriptionKeyPresence::unknown: status = kKeyCheckingText; break;
    case TranscriptionKeyPresence::present: status = kKeyPresentText; break;
    case TranscriptionKeyPresence::absent: status = kKeyAbsentText; break;
    case TranscriptionKeyPresence::unreadable: status = kKeyUnreadableText; break;
    }
    m_keyStatus->setText(uiString(status));
    enableOrSayWhy(m_saveKey, trimmed(m_keyField->text().toStdString()).empty() ? std::optional(kEmptyKeyReason)
                                                                                : std::nullopt);
    enableOrSayWhy(m_verifyKey, !present ? std::optional(kNoKeyToVerifyReason)
                                : busy() ? std::optional(kBusyReason)
                                         : std::nullopt);
    m_removeKey->setVisible(present);
    const auto& result = m_model.verifyResult();
    m_verifyResult->setVisible(result.has_value());
    m_verifyResult->setText(result ? uiString(*result) : QString());
}

// Models -------------------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildModelSection()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(t.label(kModelRowTitle, 12, box, app::UiColor::primary, false));
    row->addStretch();
    m_modelName = t.label({}, 12, box);
    m_modelName->setObjectName("activeModelName");
    row->addWidget(m_modelName);
    m_changeModel = new QPushButton(uiString(kChangeModelTitle), box);
    m_changeModel->setObjectName("changeModelButton");
    m_changeModel->setMenu(new QMenu(m_changeModel));
    row->addWidget(m_changeModel);
    layout->addLayout(row);

    m_unavailableMessage = t.label({}, 11, box, app::UiColor::orange);
    m_unavailableMessage->setObjectName("modelUnavailableMessage");
    layout->addWidget(m_unavailableMessage);
    m_useThisModel = new QPushButton(uiString(kUseThisModelTitle), box);
    m_useThisModel->setObjectName("useThisModelButton");
    layout->addWidget(m_useThisModel, 0, Qt::AlignLeft);
    connect(m_useThisModel, &QPushButton::clicked, this, [this] {
        if (auto* fell = std::get_if<ActiveModelResolution::FellBack>(&m_model.activeResolution().value))
            m_model.selectModel(fell->to);
    });

    m_noUsableBox = new QWidget(box);
    auto* noUsable = new QVBoxLayout(m_noUsableBox);
    noUsable->setContentsMargins(0, 0, 0, 0);
    m_noUsableText = t.label(kNoUsableModelText, 11, m_noUsableBox, app::UiColor::orange);
    m_noUsableText->setObjectName("noUsableModelText");
    noUsable->addWidget(m_noUsableText);
    auto* noUsableButtons = new QHBoxLayout;
    auto* manage = new QPushButton(uiString(kManageModelsTitle), m_noUsableBox);
    manage->setObjectName("noUsableManageModelsButton");
    m_sectionRefresh = new QPushButton(uiString(kRefreshModelListTitle), m_noUsableBox);
    m_sectionRefresh->setObjectName("noUsableRefreshButton");
    noUsableButtons->addWidget(manage);
    noUsableButtons->addWidget(m_sectionRefresh);
    noUsableButtons->addStretch();
    noUsable->addLayout(noUsableButtons);
    layout->addWidget(m_noUsableBox);
    connect(manage, &QPushButton::clicked, this, [this] { m_modelsGroup->setExpanded(true); });
    connect(m_sectionRefresh, &QPushButton::clicked, this, [this] { m_model.refreshCatalog(true); });

    m_priceLine = t.help({}, box);
    m_priceLine->setObjectName("activeModelPrice");
    layout->addWidget(m_priceLine);
    m_sectionCatalogResult = t.help({}, box);
    layout->addWidget(m_sectionCatalogResult);
    return box;
}

void TranscriptionSettingsPane::refreshModelSection()
{
    const auto& resolution = m_model.activeResolution();
    const auto resolved = resolution.resolvedModelID();
    m_modelName->setVisible(resolved.has_value());
    m_modelName->setText(resolved ? uiString(displayName(*resolved)) : QString());
    m_modelName->setToolTip(resolved ? uiString(*resolved) : QString());

    const auto usable = m_model.usableModelIDs();
    auto* menu = m_changeModel->menu();
    menu->clear();
    for (const auto& id : usable) {
        auto* action = menu->addAction(uiString(displayName(id)));
        connect(action, &QAction::triggered, this, [this, id] { m_model.selectModel(id); });
    }
    enableOrSayWhy(m_changeModel, usable.empty() ? std::optional(kNoUsableModelReason) : std::nullopt);

    const auto unavailable = modelUnavailableMessage(resolution);
    m_unavailableMessage->setVisible(unavailable.has_value());
    m_unavailableMessage->setText(unavailable ? uiString(*unavailable) : QString());
    m_useThisModel->setVisible(unavailable.has_value());

    m_noUsableBox->setVisible(usable.empty());
    // Without a stored model list nothing can be enabled below: say what is missing instead.
    const bool noCatalog = !m_model.catalog().has_value();
    m_noUsableText->setText(uiString(!noCatalog ? kNoUsableModelText
                               : m_model.metadataOperations() > 0 ? kCatalogFetchingText
                                                                  : kNoCatalogText));
    enableOrSayWhy(m_sectionRefresh, busy() ? std::optional(kBusyReason) : std::nullopt);

    const auto& catalog = m_model.catalog();
    m_priceLine->setText(uiString(pricingLabel(m_model.activeCatalogEntry(),
                                         catalog ? std::optional(catalog->fetchedAt) : std::nullopt)));
    const auto& result = m_model.catalogResult();
    m_sectionCatalogResult->setVisible(result.has_value());
    m_sectionCatalogResult->setText(result ? uiString(*result) : QString());
}

QWidget* TranscriptionSettingsPane::buildManageModels()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_rosterRows = new QVBoxLayout;
    layout->addLayout(m_rosterRows);

    auto* addRow = new QHBoxLayout;
    m_addField = new QLineEdit(box);
    m_addField->setObjectName("addModelField");
    m_addField->setPlaceholderText(uiString(kAddModelPlaceholder));
    m_addField->setAccessibleName(uiString(kAddModelTitle));
    m_addButton = new QPushButton(uiString(kAddButtonTitle), box);
    m_addButton->setObjectName("addModelButton");
    addRow->addWidget(m_addField, 1);
    addRow->addWidget(m_addButton);
    layout->addLayout(addRow);
    connect(m_addField, &QLineEdit::returnPressed, this, &TranscriptionSettingsPane::addModelAction);
    connect(m_addField, &QLineEdit::textChanged, this, [this] { refreshManageModels(); });
    connect(m_addButton, &QPushButton::clicked, this, &TranscriptionSettingsPane::addModelAction);

    m_addRejection = t.label({}, 11, box, app::UiColor::red);
    m_addRejection->setObjectName("addRejectionLine");
    layout->addWidget(m_addRejection);

    auto* buttons = new QHBoxLayout;
    m_groupRefresh = new QPushButton(uiString(kRefreshModelListTitle), box);
    m_groupRefresh->setObjectName("refreshModelListButton");
    auto* restore = new QPushButton(uiString(kRestoreDefaultListTitle), box);
    restore->setObjectName("restoreDefaultListButton");
    auto* progress = new QProgressBar(box);
    progress->setRange(0, 0);
    progress->setMaximumWidth(static_cast<int>(60 * m_scale));
    progress->setAccessibleName(uiString(kRefreshModelListTitle));
    m_busyIndicator = progress;
    buttons->addWidget(m_groupRefresh);
    buttons->addWidget(restore);
    buttons->addWidget(progress);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(m_groupRefresh, &QPushButton::clicked, this, [this] { m_model.refreshCatalog(true); });
    connect(restore, &QPushButton::clicked, this, [this] { m_model.restoreDefaultRoster(); });

    m_groupCatalogResult = t.label({}, 11, box, app::UiColor::secondary);
    layout->addWidget(m_groupCatalogResult);
    m_footnote = t.help({}, box);
    m_footnote->setObjectName("modelsFootnote");
    layout->addWidget(m_footnote);
    return box;
}

void TranscriptionSettingsPane::addModelAction()
{
    // The text as typed; the model trims and checks it, and a rejected one stays for correcting.
    const std::string text = m_addField->text().toStdString();
    QPointer<TranscriptionSettingsPane> self(this);
    m_model.addModel(text);
    auto clearWhenTaken = std::make_shared<QMetaObject::Connection>();
    *clearWhenTaken = connect(&m_model, &TranscriptionSettingsModel::changed, this, [this, clearWhenTaken, text] {
        if (m_model.metadataOperations() > 0)
            return;
        disconnect(*clearWhenTaken);
        if (!m_model.addRejection() && m_addField->text().toStdString() == text)
            m_addField->clear();
    });
}

void TranscriptionSettingsPane::refreshManageModels()
{
    const PaneTexts t(m_scale);
    while (auto* item = m_rosterRows->takeAt(0)) {
        if (auto* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const auto& catalog = m_model.catalog();
    const auto fetchedAt = catalog ? std::optional(catalog->fetchedAt) : std::nullopt;
    for (const auto& entry : m_model.roster()) {
        const auto route = m_model.route(entry.id);
        const auto look = routeLook(route);
        const auto price = pricingLabel(catalog ? catalog->entry(entry.id) : std::nullopt, fetchedAt);
        auto* row = new QWidget(m_modelsGroup->content());
        row->setObjectName(uiString("rosterRow:" + entry.id));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(t.label(entry.id, 12, row, app::UiColor::primary, false));
        auto* routeLine = t.help(std::string(look.word) + " \xC2\xB7 " + price, row);
        routeLine->setObjectName("routeLine");
        texts->addWidget(routeLine);
        row->setToolTip(uiString(look.help));
        rowLayout->addLayout(texts, 1);
        if (entry.origin == TranscriptionRosterOrigin::userAdded) {
            auto* remove = new QPushButton(uiString(kRemoveModelTitle), row);
            remove->setObjectName("removeModelButton");
            remove->setFlat(true);
            remove->setFont(t.font(11));
            app::applyTextColor(remove, app::UiColor::red);
            rowLayout->addWidget(remove);
            connect(remove, &QPushButton::clicked, this, [this, id = entry.id] {
                (void)removeTranscriptionRosterEntry(id, m_model.defaults());
                m_model.reload();
            });
        }
        auto* toggle = new QCheckBox(row);
        toggle->setObjectName("modelSwitch");
        toggle->setChecked(entry.enabled);
        toggle->setAccessibleName(uiString(entry.id + ", " + std::string(look.word) + ", " + price + ", " +
                                     (entry.enabled ? "on" : "off")));
        rowLayout->addWidget(toggle);
        connect(toggle, &QCheckBox::toggled, this, [this, id = entry.id](bool on) {
            (void)setTranscriptionRosterEntryEnabled(on, id, m_model.defaults());
            m_model.reload();
        });
        m_rosterRows->addWidget(row);
    }
    enableOrSayWhy(m_addButton, trimmed(m_addField->text().toStdString()).empty() ? std::optional(kEmptyModelIDReason)
                                : busy() ? std::optional(kBusyReason)
                                         : std::nullopt);
    const auto& rejection = m_model.addRejection();
    m_addRejection->setVisible(rejection.has_value());
    m_addRejection->setText(rejection ? uiString(*rejection) : QString());
    enableOrSayWhy(m_groupRefresh, busy() ? std::optional(kBusyReason) : std::nullopt);
    m_busyIndicator->setVisible(busy());
    const auto& result = m_model.catalogResult();
    m_groupCatalogResult->setVisible(result.has_value());
    m_groupCatalogResult->setText(result ? uiString(*result) : QString());
    std::string footnote;
    const auto date = catalog ? formatCatalogDate(catalog->fetchedAt) : std::nullopt;
    footnote = date ? std::string(kCatalogFetchedPrefix) + *date + "." : std::string(kCatalogNotFetched);
    footnote += kPricingFootnote;
    footnote += kDefaultModelsFootnote;
    m_footnote->setText(uiString(footnote));
}

// Transcript output --------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildOutputSection()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_selectModelFirst = t.help(kSelectModelFirstText, box);
    m_selectModelFirst->setObjectName("selectModelFirstText");
    layout->addWidget(m_selectModelFirst);
    m_otherModelHelp = t.help(kOtherModelPlainTextHelp, box);
    layout->addWidget(m_otherModelHelp);
    m_optionsKept = t.help(kOptionsKeptHelp, box);
    layout->addWidget(m_optionsKept);

    m_fullOptions = new QWidget(box);
    auto* full = new QVBoxLayout(m_fullOptions);
    full->setContentsMargins(0, 0, 0, 0);
    auto* formatRow = new QHBoxLayout;
    auto* formatTitle = t.label(kSaveAsTitle, 11, m_fullOptions, app::UiColor::primary, false);
    m_format = new QComboBox(m_fullOptions);
    m_format->setObjectName("formatPicker");
    m_format->setAccessibleName(uiString(kSaveAsTitle));
    for (const auto& f : kFormats)
        m_format->addItem(uiString(f.label));
    formatTitle->setBuddy(m_format);
    formatRow->addWidget(formatTitle);
    formatRow->addStretch();
    formatRow->addWidget(m_format);
    full->addLayout(formatRow);
    m_formatHelp = t.help({}, m_fullOptions);
    full->addWidget(m_formatHelp);
    m_speakers = new QCheckBox(uiString(kSpeakerLabelsTitle), m_fullOptions);
    m_speakers->setObjectName("speakerLabelsToggle");
    full->addWidget(m_speakers);
    m_speakerHelp = t.help(kSpeakerHelpText, m_fullOptions);
    full->addWidget(m_speakerHelp);

    auto* names = new QWidget(this);
    auto* namesLayout = new QVBoxLayout(names);
    namesLayout->setContentsMargins(0, 0, 0, 0);
    namesLayout->addWidget(t.help(kNamesListHelp, names));
    m_vocabulary = new QPlainTextEdit(names);
    m_vocabulary->setObjectName("namesListEditor");
    m_vocabulary->setAccessibleName(uiString(kNamesListTitle));
    m_vocabulary->setFont(t.font(11));
    m_vocabulary->setFixedHeight(static_cast<int>(65 * m_scale));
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
    m_vocabularyProblem = t.label({}, 10, m_fullOptions, app::UiColor::orange);
    m_vocabularyProblem->setObjectName("vocabularyProblem");
    full->addWidget(m_vocabularyProblem);
    layout->addWidget(m_fullOptions);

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
    connect(m_vocabulary, &QPlainTextEdit::textChanged, this, [this] {
        auto options = m_model.options();
        const auto text = m_vocabulary->toPlainText().toStdString();
        if (text == options.vocabulary)
            return;
        options.vocabulary = text;
        storeOptions(options);
    });
    connect(m_clearList, &QPushButton::clicked, this, [this] {
        auto options = m_model.options();
        options.vocabulary.clear();
        storeOptions(options);
    });
    return box;
}

void TranscriptionSettingsPane::storeOptions(const TranscriptionOptions& options)
{
    saveTranscriptionOptions(options, m_model.defaults());
    m_model.reload();
}

void TranscriptionSettingsPane::refreshOutput()
{
    const auto& value = m_model.activeResolution().value;
    const auto* active = std::get_if<ActiveModelResolution::Active>(&value);
    const bool full = active && lowered(active->id) == defaultTranscriptionModelID;
    const auto& options = m_model.options();
    const auto terms = TranscriptionOptions::vocabularyTerms(options.vocabulary);
    m_selectModelFirst->setVisible(!active);
    m_otherModelHelp->setVisible(active && !full);
    m_optionsKept->setVisible(active && !full &&
                              (options.format != TranscriptFormat::text || options.speakers || !terms.empty()));
    m_fullOptions->setVisible(full);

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
    if (m_vocabulary->toPlainText().toStdString() != options.vocabulary) {
        QSignalBlocker block(m_vocabulary);
        m_vocabulary->setPlainText(uiString(options.vocabulary));
    }
    m_clearList->setEnabled(!options.vocabulary.empty());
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
    std::optional<std::filesystem::path> start;
    if (m_folderPath)
        start = std::filesystem::path(*m_folderPath);
    QPointer<TranscriptionSettingsPane> self(this);
    m_services.folderChooser->chooseFolder(std::string(kChooseFolderMessage), start, [self](auto folder) {
        if (!self || !folder)
            return;
        auto bookmark = self->m_services.makeBookmark(*folder);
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
    const auto generation = ++m_checkGeneration;
    if (mode != TranscriptOutputMode::customFolder || !path) {
        m_availability = Availability::present;
        refreshDestination();
        return;
    }
    m_availability = Availability::checking;
    refreshDestination();
    (void)TranscriptDestination::refreshBookmark(m_services.destinationDefaults, m_services.makeBookmark, m_threads);
    ++m_checksRunning;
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
        m_folderPathLabel->setText(
            m_folderPathLabel->fontMetrics().elidedText(path, Qt::ElideMiddle, static_cast<int>(460 * m_scale)));
    }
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

// Language and instructions ------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildLanguageSection()
{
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
    connect(m_languagePicker, &QComboBox::activated, this, [this](int index) {
        const auto code = m_languagePicker->itemData(index).toString().toStdString();
        saveTranscriptionLanguage(code.empty() ? std::nullopt : std::optional(code), m_model.defaults());
        m_model.reload();
    });
    return box;
}

void TranscriptionSettingsPane::refreshLanguage()
{
    const auto& accepts = m_model.activeModelAcceptsLanguage();
    const bool fixed = accepts.has_value() && !*accepts;
    m_languageFixedRow->setVisible(fixed);
    m_languagePickerRow->setVisible(!fixed);
    m_languagePicker->setEnabled(accepts.has_value());
    {
        QSignalBlocker block(m_languagePicker);
        const auto& language = m_model.language();
        const int index = language ? m_languagePicker->findData(QString::fromStdString(*language)) : 0;
        m_languagePicker->setCurrentIndex(std::max(index, 0));
    }
    m_languageHelp->setVisible(!fixed);
    m_languageHelp->setText(uiString(accepts ? kLanguageAcceptedHelp : kLanguageUnknownHelp));
}

QWidget* TranscriptionSettingsPane::buildInstructionsSection()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_builtInMode = new QRadioButton(uiString(kBuiltInInstructionsTitle), box);
    m_builtInMode->setObjectName("builtInInstructionsChoice");
    m_customMode = new QRadioButton(uiString(kCustomInstructionsTitle), box);
    m_customMode->setObjectName("customInstructionsChoice");
    auto* group = new QButtonGroup(box);
    group->addButton(m_builtInMode);
    group->addButton(m_customMode);
    layout->addWidget(m_builtInMode);
    layout->addWidget(m_customMode);
    m_prompt = new QPlainTextEdit(box);
    m_prompt->setObjectName("customInstructionsEditor");
    m_prompt->setAccessibleName(uiString(kInstructionsEditorName));
    m_prompt->setFont(t.font(11, app::FontDesign::monospaced));
    m_prompt->setFixedHeight(static_cast<int>(96 * m_scale));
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

    auto setMode = [this](TranscriptionPromptMode mode) {
        m_model.defaults().set(std::string(kTranscriptionPromptModeKey), std::string(rawValue(mode)));
        m_model.reload();
    };
    connect(m_builtInMode, &QRadioButton::clicked, this, [setMode] { setMode(TranscriptionPromptMode::builtIn); });
    connect(m_customMode, &QRadioButton::clicked, this, [setMode] { setMode(TranscriptionPromptMode::custom); });
    connect(m_savePrompt, &QPushButton::clicked, this, [this] {
        saveTranscriptionCustomPrompt(m_prompt->toPlainText().toStdString(), m_model.defaults());
        m_model.reload();
    });
    connect(m_resetPrompt, &QPushButton::clicked, this, [this] {
        m_model.defaults().remove(kTranscriptionCustomPromptKey);
        m_model.reload();
        m_prompt->setPlainText(uiString(builtInTranscriptionInstruction));
    });
    return box;
}

void TranscriptionSettingsPane::refreshInstructions()
{
    const bool custom = m_model.promptMode() == TranscriptionPromptMode::custom;
    m_builtInMode->setChecked(!custom);
    m_customMode->setChecked(custom);
    m_prompt->setEnabled(custom);
    m_savePrompt->setEnabled(custom);
    m_resetPrompt->setEnabled(custom);
}

// Privacy ------------------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildPrivacyContent()
{
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_consentStatus = t.label({}, 12, box);
    m_consentStatus->setObjectName("consentStatusLine");
    layout->addWidget(m_consentStatus);
    auto* audioRow = new QHBoxLayout;
    auto* review = new QPushButton(uiString(kReviewUploadNoticeTitle), box);
    review->setObjectName("reviewUploadNoticeButton");
    m_withdraw = new QPushButton(uiString(kWithdrawApprovalTitle), box);
    m_withdraw->setObjectName("withdrawApprovalButton");
    app::applyTextColor(m_withdraw, app::UiColor::red);
    audioRow->addWidget(review);
    audioRow->addWidget(m_withdraw);
    audioRow->addStretch();
    layout->addLayout(audioRow);

    m_videoConsentBox = new QWidget(box);
    auto* video = new QVBoxLayout(m_videoConsentBox);
    video->setContentsMargins(0, 0, 0, 0);
    auto* videoRow = new QHBoxLayout;
    auto* reviewVideo = new QPushButton(uiString(kReviewVideoNoticeTitle), m_videoConsentBox);
    reviewVideo->setObjectName("reviewVideoNoticeButton");
    m_withdrawVideo = new QPushButton(uiString(kWithdrawVideoApprovalTitle), m_videoConsentBox);
    m_withdrawVideo->setObjectName("withdrawVideoApprovalButton");
    app::applyTextColor(m_withdrawVideo, app::UiColor::red);
    videoRow->addWidget(reviewVideo);
    videoRow->addWidget(m_withdrawVideo);
    videoRow->addStretch();
    video->addLayout(videoRow);
    video->addWidget(t.help(kVideoApprovalHelp, m_videoConsentBox));
    layout->addWidget(m_videoConsentBox);
    layout->addWidget(t.help(kWithdrawHelp, box));

    connect(review, &QPushButton::clicked, this, [this] { askConsent(TranscriptionConsentKind::audioUpload); });
    connect(reviewVideo, &QPushButton::clicked, this, [this] { askConsent(TranscriptionConsentKind::videoUpload); });
    connect(m_withdraw, &QPushButton::clicked, this,
            [this] { m_consent.withdraw(TranscriptionConsentKind::audioUpload); });
    connect(m_withdrawVideo, &QPushButton::clicked, this,
            [this] { m_consent.withdraw(TranscriptionConsentKind::videoUpload); });
    return box;
}

void TranscriptionSettingsPane::askConsent(TranscriptionConsentKind kind)
{
    if (!m_services.presenter)
        return;
    m_consent.ask(kind);
    QPointer<TranscriptionSettingsPane> self(this);
    m_services.presenter->present(
        window(),
        [kind, scale = m_scale](QWidget* parent) -> QDialog* { return new TranscriptionConsentSheet(kind, scale, parent); },
        [self, kind](QDialog*, int result) {
            if (!self || self->m_consent.pending() != kind)
                return;
            self->m_consent.decide(result == QDialog::Accepted);
        });
}

void TranscriptionSettingsPane::refreshPrivacy()
{
    const bool audio = m_model.audioConsentGranted();
    const bool video = m_model.videoConsentGranted();
    m_consentStatus->setText(uiString(!audio ? kUploadsNotApprovedText : video ? kAudioVideoApprovedText : kAudioApprovedText));
    m_withdraw->setVisible(audio);
    m_videoConsentBox->setVisible(audio);
    m_withdrawVideo->setVisible(video);
}

// The whole pane -----------------------------------------------------------------------------

void TranscriptionSettingsPane::placeSections()
{
    const bool present = m_model.keyPresence() == TranscriptionKeyPresence::present;
    const bool stt = resolvedRoute() == TranscriptionRoute::stt;
    std::vector<QWidget*> order{m_modelSection, m_outputSection, m_destinationSection,
                                stt ? m_languageSection : m_instructionsSection, m_manageSection};
    if (present)
        order.push_back(m_accountSection);
    else
        order.insert(order.begin(), m_accountSection);
    order.push_back(m_privacySection);
    m_languageSection->setVisible(stt);
    m_instructionsSection->setVisible(!stt);
    if (!stt)
        m_form->removeWidget(m_languageSection);
    else
        m_form->removeWidget(m_instructionsSection);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (m_form->indexOf(order[i]) != static_cast<int>(i)) {
            m_form->removeWidget(order[i]);
            m_form->insertWidget(static_cast<int>(i), order[i]);
        }
    }
}

void TranscriptionSettingsPane::orderTabStops()
{
    std::vector<QWidget*> stops;
    collectTabStops(m_form, stops);
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void TranscriptionSettingsPane::refresh()
{
    placeSections();
    refreshAccount();
    refreshModelSection();
    refreshOutput();
    refreshDestination();
    refreshLanguage();
    refreshInstructions();
    refreshManageModels();
    refreshPrivacy();
    orderTabStops();

    // A new resolved model: learn its parameters again, and open the approvals it lacks.
    const auto resolved = m_model.activeResolution().resolvedModelID();
    if (m_appeared && resolved != m_lastResolvedID) {
        m_lastResolvedID = resolved;
        m_model.lookUpModelParameters();
        if (transcriptionConsentLevel(resolvedRoute(), m_model.defaults()) != 2)
            m_privacyGroup->setExpanded(true);
    }
}

void TranscriptionSettingsPane::appear()
{
    m_appeared = false;
    m_folderPath = TranscriptDestination::folderPath(*m_services.destinationDefaults);
    m_bookmarkErrorText.reset();
    QPointer<TranscriptionSettingsPane> self(this);
    m_model.refreshKeyPresence([self](TranscriptionKeyPresence) {
        if (!self)
            return;
        auto& model = self->m_model;
        model.reload();
        self->m_accountGroup->setExpanded(model.keyPresence() != TranscriptionKeyPresence::present);
        self->m_privacyGroup->setExpanded(transcriptionConsentLevel(self->resolvedRoute(), model.defaults()) != 2);
        self->m_namesGroup->setExpanded(!TranscriptionOptions::vocabularyTerms(model.options().vocabulary).empty());
        const auto& custom = model.customPromptText();
        self->m_prompt->setPlainText(uiString(custom ? *custom : builtInTranscriptionInstruction));
        self->m_appeared = true;
        self->m_lastResolvedID = model.activeResolution().resolvedModelID();
        self->refresh();
        model.lookUpModelParameters();
    });
    // The model list does not wait for the keyring, which may be slow to answer or absent.
    m_model.refreshCatalog(false);
    checkAvailability();
}

void TranscriptionSettingsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    appear();
}

void TranscriptionSettingsPane::hideEvent(QHideEvent* event)
{
    // A typed but unsaved key goes with the pane.
    m_keyField->clear();
    QWidget::hideEvent(event);
}

} // namespace kestrova::transcription
