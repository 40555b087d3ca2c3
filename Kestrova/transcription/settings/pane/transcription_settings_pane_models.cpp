// The pane's model row (the active model, its price and the fallback offer) and the Manage
// models group: the roster's rows with their routes, prices and switches, adding a model and
// refreshing the model list.
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"

#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_builders.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_texts.h"
#include "Kestrova/transcription/settings/transcription_display_texts.h"
#include "Kestrova/transcription/settings/transcription_roster.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace kestrova::transcription {

namespace {

using app::uiString;

// The word goes into a roster row's route line and the accessible name; the help becomes the row's
// tooltip.
struct RouteLook {
    std::string_view word;
    std::string_view help;
};

// No route means the model has not been classified, which has its own word and help.
RouteLook routeLook(std::optional<TranscriptionRoute> route)
{
    if (!route)
        return {kRouteUnclassifiedWord, kRouteUnclassifiedHelp};
    switch (*route) {
    case TranscriptionRoute::stt:
        return {kRouteSttWord, kRouteSttHelp};
    case TranscriptionRoute::audioChat:
        return {kRouteAudioWord, kRouteAudioHelp};
    case TranscriptionRoute::videoChat:
        return {kRouteVideoWord, kRouteVideoHelp};
    case TranscriptionRoute::unsupported:
        return {kRouteUnsupportedWord, kRouteUnsupportedHelp};
    }
    // Reached only for a value outside the enum; it gets the unclassified word and no help.
    return {kRouteUnclassifiedWord, ""};
}

} // namespace

// Models -------------------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildModelSection()
{
    // Builds the model row with its change menu, the fallback message with Use this model, the
    // no-usable-model box, the price line and the catalog result line.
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
    // The menu starts empty; refreshModelSection rebuilds its actions each time.
    m_changeModel->setMenu(new QMenu(m_changeModel));
    row->addWidget(m_changeModel);
    layout->addLayout(row);

    m_unavailableMessage = t.label({}, 11, box, app::UiColor::orange);
    m_unavailableMessage->setObjectName("modelUnavailableMessage");
    layout->addWidget(m_unavailableMessage);
    m_useThisModel = new QPushButton(uiString(kUseThisModelTitle), box);
    m_useThisModel->setObjectName("useThisModelButton");
    layout->addWidget(m_useThisModel, 0, Qt::AlignLeft);
    // This acts only when the resolution is FellBack, and it selects the model the resolution fell
    // back to; in any other state the click does nothing.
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
    // Manage models opens the Manage models group in place; it does not move to another view.
    connect(manage, &QPushButton::clicked, this, [this] { m_modelsGroup->setExpanded(true); });
    // This makes the same catalog refresh call as the Refresh button in the Manage models group.
    connect(m_sectionRefresh, &QPushButton::clicked, this, [this] { m_model.refreshCatalog(true); });

    m_priceLine = t.help({}, box);
    m_priceLine->setObjectName("activeModelPrice");
    layout->addWidget(m_priceLine);
    m_sectionCatalogResult = t.help({}, box);
    layout->addWidget(m_sectionCatalogResult);
    return box;
}

// The name label shows the display name of the resolved ID, and its tooltip shows the raw ID. With
// no resolved ID the label is hidden.
void TranscriptionSettingsPane::refreshModelSection()
{
    const auto& resolution = m_model.activeResolution();
    const auto resolved = resolution.resolvedModelID();
    m_modelName->setVisible(resolved.has_value());
    m_modelName->setText(resolved ? uiString(displayName(*resolved)) : QString());
    m_modelName->setToolTip(resolved ? uiString(*resolved) : QString());

    const auto usable = m_model.usableModelIDs();
    auto* menu = m_changeModel->menu();
    // The menu is emptied and refilled from the usable IDs. Each action captures its ID by value,
    // so picking it selects that exact model.
    menu->clear();
    for (const auto& id : usable) {
        auto* action = menu->addAction(uiString(displayName(id)));
        connect(action, &QAction::triggered, this, [this, id] { m_model.selectModel(id); });
    }
    // With no usable model the Change button is disabled with a reason rather than opening an
    // empty menu.
    enableOrSayWhy(m_changeModel, usable.empty() ? std::optional(kNoUsableModelReason) : std::nullopt);

    const auto unavailable = modelUnavailableMessage(resolution);
    m_unavailableMessage->setVisible(unavailable.has_value());
    m_unavailableMessage->setText(unavailable ? uiString(*unavailable) : QString());
    // Use this model is shown exactly when an unavailable message is shown.
    m_useThisModel->setVisible(unavailable.has_value());

    m_noUsableBox->setVisible(usable.empty());
    // Without a stored model list nothing can be enabled below: say what is missing instead.
    const bool noCatalog = !m_model.catalog().has_value();
    // With a catalog the text says no model is usable. Without one, it says the list is being
    // fetched while metadata operations are running, and otherwise that there is no list.
    m_noUsableText->setText(uiString(!noCatalog ? kNoUsableModelText
                               : m_model.metadataOperations() > 0 ? kCatalogFetchingText
                                                                  : kNoCatalogText));
    enableOrSayWhy(m_sectionRefresh, busy() ? std::optional(kBusyReason) : std::nullopt);

    const auto& catalog = m_model.catalog();
    // The price uses the active model's catalog entry together with the catalog's fetch time, or
    // no time when there is no catalog.
    m_priceLine->setText(uiString(pricingLabel(m_model.activeCatalogEntry(),
                                         catalog ? std::optional(catalog->fetchedAt) : std::nullopt)));
    const auto& result = m_model.catalogResult();
    m_sectionCatalogResult->setVisible(result.has_value());
    m_sectionCatalogResult->setText(result ? uiString(*result) : QString());
}

// Builds the roster row container, the add field, the refresh and restore buttons, a busy bar, the
// catalog result and the footnote. refreshManageModels fills the rows.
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
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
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
    // The connection is kept in a shared pointer captured by its own handler, so the handler can
    // disconnect itself after it has acted once.
    auto clearWhenTaken = std::make_shared<QMetaObject::Connection>();
    *clearWhenTaken = connect(&m_model, &TranscriptionSettingsModel::changed, this, [this, clearWhenTaken, text] {
        // While metadata work is still running the add is not finished, so the handler keeps
        // listening.
        if (m_model.metadataOperations() > 0)
            return;
        disconnect(*clearWhenTaken);
        // The field is cleared only if the model rejected nothing and the field still holds the
        // submitted text, so anything typed in the meantime is kept.
        if (!m_model.addRejection() && m_addField->text().toStdString() == text)
            m_addField->clear();
    });
}

void TranscriptionSettingsPane::refreshManageModels()
{
    const PaneTexts t(m_scale);
    // Empties the row layout completely. Row widgets are deleted later, not at once, so a row
    // stays alive if this runs from a handler of one of its own buttons.
    while (auto* item = m_rosterRows->takeAt(0)) {
        if (auto* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const auto& catalog = m_model.catalog();
    const auto fetchedAt = catalog ? std::optional(catalog->fetchedAt) : std::nullopt;
    // One row is built for each roster entry, in roster order, and each gets its own price from
    // the catalog.
    for (const auto& entry : m_model.roster()) {
        const auto route = m_model.route(entry.id);
        const auto look = routeLook(route);
        const auto price = pricingLabel(catalog ? catalog->entry(entry.id) : std::nullopt, fetchedAt);
        auto* row = new QWidget(m_modelsGroup->content());
        // The object name carries the model ID, so a row can be found by its ID.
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
        // Only user-added entries get a Remove button; other entries can only be switched off.
        if (entry.origin == TranscriptionRosterOrigin::userAdded) {
            auto* remove = new QPushButton(uiString(kRemoveModelTitle), row);
            remove->setObjectName("removeModelButton");
            remove->setFlat(true);
            remove->setFont(t.font(11));
            app::applyTextColor(remove, app::UiColor::red);
            rowLayout->addWidget(remove);
            // Remove writes to the store, ignores its result and reloads, and the reload shows
            // what is stored.
            connect(remove, &QPushButton::clicked, this, [this, id = entry.id] {
                (void)removeTranscriptionRosterEntry(id, m_model.defaults());
                m_model.reload();
            });
        }
        auto* toggle = new QCheckBox(row);
        toggle->setObjectName("modelSwitch");
        // The initial state is set before toggled is connected, so building the row writes
        // nothing.
        toggle->setChecked(entry.enabled);
        // The accessible name reads out the ID, route word, price and state, for example "id,
        // word, price, on".
        toggle->setAccessibleName(uiString(entry.id + ", " + std::string(look.word) + ", " + price + ", " +
                                     (entry.enabled ? "on" : "off")));
        rowLayout->addWidget(toggle);
        // A switch writes the entry's enabled flag to the store and reloads; the result of the
        // write is ignored.
        connect(toggle, &QCheckBox::toggled, this, [this, id = entry.id](bool on) {
            (void)setTranscriptionRosterEntryEnabled(on, id, m_model.defaults());
            m_model.reload();
        });
        m_rosterRows->addWidget(row);
    }
    // The empty-text reason takes precedence over busy, as Save does for the key.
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
    // A catalog whose date cannot be formatted also gets the not-fetched text. The pricing and
    // default-model notes are appended in either case.
    const auto date = catalog ? formatCatalogDate(catalog->fetchedAt) : std::nullopt;
    footnote = date ? std::string(kCatalogFetchedPrefix) + *date + "." : std::string(kCatalogNotFetched);
    footnote += kPricingFootnote;
    footnote += kDefaultModelsFootnote;
    m_footnote->setText(uiString(footnote));
}

} // namespace kestrova::transcription
