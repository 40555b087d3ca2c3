/*
 * Builds the Presets settings pane: a fixed-width left column with the preset list and an
 * Add/Delete bar, and a scroll area beside it holding the selected preset's detail. The view keeps
 * only the selected id. A store change, a selection change or a UI-scale change all end in
 * refresh(), which rebuilds the whole list from the store and rebuilds the detail only when the
 * selected preset's kind or id changed. List rows carry the preset id under Qt::UserRole and
 * headings carry none, so picking a heading does nothing. The constructor's last step,
 * applyScale(), runs the first refresh.
 */
#include "Kestrova/presets/settings/presets_settings_view.h"

#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/presets/settings/builtin_preset_detail.h"
#include "Kestrova/presets/settings/custom_preset_detail.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/presets/settings/presets_settings_texts.h"
#include "Kestrova/kit/ui_string.h"

#include "converter_engine/preset.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

// Unscaled pane and list sizes; scaledMetric multiplies them by the current UI scale.
constexpr double kPaneWidth = 600;
constexpr double kPaneHeight = 430;
constexpr double kListWidth = 210;
constexpr double kBarIconSize = 16;
// Room kept free between the pane's height and the screen's visible height.
constexpr int kScreenMargin = 120;
// Height cap used when no screen frame is known.
constexpr int kHeightWithoutScreen = 780;
// Role under which each preset row stores its id; heading items leave it unset, so their data is
// an invalid QVariant.
constexpr int kIdRole = Qt::UserRole;

// The built-ins the encoder policy allows here. The list, the detail lookup and the default
// selection all use this same set, so a built-in the policy withholds can be neither shown nor
// selected.
std::vector<engine::Preset> availableBuiltins(const presets::PresetStore& store)
{
    return store.encoderPolicy().availablePresets(engine::Preset::builtIns());
}

// Icon-only, yet the title is still set as text and accessible name, so assistive tools get a
// label the button never draws.
QToolButton* barButton(const char* symbol, const QString& title, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol));
    button->setAccessibleName(title);
    button->setText(title);
    button->setToolTip(tip);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    return button;
}

// Made with a null parent by refreshDetail; the scroll area takes ownership through setWidget.
QWidget* placeholder(QWidget* parent)
{
    auto* label = new QLabel(uiString(kSelectPresetText), parent);
    label->setObjectName(QStringLiteral("noPresetSelected"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// For example, with scale 1.5 and a visible height of 900, preferred is about 645 and limit 780,
// so the height is about 645. With a visible height of 100, limit is −20 and the height is clamped
// to 0.
QSize PresetsSettingsView::paneSize(double scale, std::optional<int> visibleHeight)
{
    const int preferred = scaledMetric(kPaneHeight, scale);
    const int limit = visibleHeight ? *visibleHeight - kScreenMargin : kHeightWithoutScreen;
    return {scaledMetric(kPaneWidth, scale), std::max(std::min(preferred, limit), 0)};
}

PresetsSettingsView::PresetsSettingsView(PresetStoreModel& store, LivePreferences& preferences,
                                         const ScreenInfo& screen, QWidget* parent)
    : QWidget(parent), m_store(store), m_preferences(preferences), m_screen(screen)
{
    setObjectName(QStringLiteral("presetsSettings"));
    // The width stays fixed and the height may grow; applyScale sets the actual width and the
    // minimum height.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_leftColumn = new QWidget(this);
    auto* left = new QVBoxLayout(m_leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    m_list = new QListWidget(m_leftColumn);
    m_list->setObjectName(QStringLiteral("presetList"));
    m_list->setAccessibleName(uiString(kPresetListName));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setWordWrap(false);
    m_list->setUniformItemSizes(false);
    left->addWidget(m_list, 1);
    auto* divider = new QFrame(m_leftColumn);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    left->addWidget(divider);
    auto* bar = new QWidget(m_leftColumn);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(6, 6, 6, 6);
    buttons->setSpacing(8);
    m_add = barButton("plus", uiString(kAddCustomPresetTitle), uiString(kAddCustomPresetHelp), bar);
    m_add->setObjectName(QStringLiteral("addPreset"));
    m_delete = barButton("minus", uiString(kDeleteCustomPresetTitle), uiString(kDeleteCustomPresetHelp), bar);
    m_delete->setObjectName(QStringLiteral("deletePreset"));
    buttons->addWidget(m_add);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    ScaledFontModifier::apply(bar, {.size = 12}, preferences);
    left->addWidget(bar);
    row->addWidget(m_leftColumn);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    row->addWidget(separator);

    m_detailArea = new QScrollArea(this);
    m_detailArea->setObjectName(QStringLiteral("presetDetail"));
    m_detailArea->setFrameShape(QFrame::NoFrame);
    m_detailArea->setWidgetResizable(true);
    m_detailArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->addWidget(m_detailArea, 1);

    connect(m_add, &QToolButton::clicked, this, &PresetsSettingsView::addPreset);
    connect(m_delete, &QToolButton::clicked, this, &PresetsSettingsView::deleteSelected);
    // A null item comes with the list being emptied, and a heading's invalid id is ignored.
    // Changes made inside refreshList never arrive here because that function blocks the list's
    // signals.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item)
            return;
        const QVariant id = item->data(kIdRole);
        if (id.isValid())
            select(id.toString().toStdString());
    });
    // Any store change rebuilds the list and, if needed, the detail.
    connect(&store, &PresetStoreModel::changed, this, &PresetsSettingsView::refresh);
    // Only UI-scale keys matter to this pane; other preference changes are ignored.
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            applyScale();
    });

    // Shown for the first time: the first available built-in is selected.
    m_selectedID = firstAvailableBuiltin();
    // applyScale() ends with refresh(), which builds the list and the first detail; until then the
    // scroll area is empty.
    applyScale();
}

// Accepts any id, including nullopt or an id no preset has. In those cases no row is selected and
// the placeholder is shown.
void PresetsSettingsView::select(std::optional<std::string> id)
{
    m_selectedID = std::move(id);
    refresh();
}

// nullopt when the policy allows no built-in, which leaves the placeholder showing.
std::optional<std::string> PresetsSettingsView::firstAvailableBuiltin() const
{
    const auto builtins = availableBuiltins(m_store.store());
    if (builtins.empty())
        return std::nullopt;
    return builtins.front().id();
}

// Searches store.customs(), not the visible list, so a built-in selection or an id that no longer
// exists yields false and Delete is disabled.
bool PresetsSettingsView::selectedIsStoredCustom() const
{
    if (!m_selectedID)
        return false;
    const auto& customs = m_store.store().customs();
    return std::any_of(customs.begin(), customs.end(),
                       [&](const presets::CustomPreset& p) { return p.id == *m_selectedID; });
}

// The list comes first, then the detail, and Delete's enabled state last, all from the same
// selected id.
void PresetsSettingsView::refresh()
{
    refreshList();
    refreshDetail();
    m_delete->setEnabled(selectedIsStoredCustom());
}

void PresetsSettingsView::refreshList()
{
    // Blocking keeps clear() and setCurrentItem() from emitting currentItemChanged, which would
    // call select() and re-enter refresh().
    const QSignalBlocker block(m_list);
    const double scale = currentUIScale(m_preferences);
    const QFont headerFont = scaledFont({.size = 10}, scale);
    const QFont rowFont = scaledFont({.size = 12}, scale);
    const presets::PresetStore& store = m_store.store();
    // clear() deletes every item, so rows are rebuilt from the store on every refresh.
    m_list->clear();
    QListWidgetItem* selected = nullptr;
    auto addHeader = [&](const QString& title) {
        auto* header = new QListWidgetItem(title, m_list);
        // Readable but never selected: a heading, not a preset.
        header->setFlags(Qt::ItemIsEnabled);
        header->setFont(headerFont);
        header->setForeground(uiColor(UiColor::secondary, m_list->palette()));
    };
    auto addRow = [&](const std::string& id, const QString& text) {
        auto* item = new QListWidgetItem(text, m_list);
        item->setData(kIdRole, QString::fromStdString(id));
        item->setFont(rowFont);
        item->setToolTip(text);
        // The !selected check keeps the first row whose id matches when two rows share an id.
        if (m_selectedID == id && !selected)
            selected = item;
    };
    addHeader(uiString(kBuiltinPresetsHeader));
    for (const engine::Preset& preset : availableBuiltins(store)) {
        QString text = QString::fromStdString(preset.displayName());
        if (store.hasOverride(preset.id()))
            text += uiString(kEditedPresetSuffix);
        addRow(preset.id(), text);
    }
    // The list shows only visible customs, while refreshDetail and selectedIsStoredCustom search
    // all stored customs.
    const auto customs = store.visibleCustomPresets();
    if (!customs.empty()) {
        addHeader(uiString(kCustomPresetsHeader));
        for (const presets::CustomPreset& preset : customs) {
            QString text = QString::fromStdString(preset.name);
            if (preset.isReadOnly())
                text += uiString(kReadOnlyPresetSuffix);
            addRow(preset.id, text);
        }
    }
    // setCurrentItem(nullptr) alone can leave a stale highlight, so the selection is also cleared
    // when no row matches.
    m_list->setCurrentItem(selected);
    if (!selected)
        m_list->clearSelection();
}

// The key is "builtin:<id>" or "custom:<id>"; a built-in wins when a custom has the same id. With
// no selection, or no match, the key stays "" and the placeholder is shown.
void PresetsSettingsView::refreshDetail()
{
    const presets::PresetStore& store = m_store.store();
    std::string key;
    std::optional<engine::Preset> builtin;
    std::optional<presets::CustomPreset> custom;
    if (m_selectedID) {
        for (const engine::Preset& preset : availableBuiltins(store)) {
            if (preset.id() == *m_selectedID) {
                builtin = preset;
                key = "builtin:" + preset.id();
                break;
            }
        }
        if (!builtin) {
            for (const presets::CustomPreset& preset : store.customs()) {
                if (preset.id == *m_selectedID) {
                    custom = preset;
                    key = "custom:" + preset.id;
                    break;
                }
            }
        }
    }
    // When the key is unchanged, the existing detail is refreshed in place rather than rebuilt, so
    // a detail whose own edit changed the store is not replaced. A placeholder with key "" matches
    // neither cast and is simply kept.
    if (m_detail && key == m_detailKey) {
        if (auto* b = qobject_cast<BuiltinPresetDetail*>(m_detail))
            b->refresh();
        else if (auto* c = qobject_cast<CustomPresetDetail*>(m_detail))
            c->refresh();
        return;
    }
    QWidget* next = nullptr;
    if (builtin)
        next = new BuiltinPresetDetail(*builtin, m_store, m_preferences);
    else if (custom)
        next = new CustomPresetDetail(*custom, m_store, m_preferences);
    else
        next = placeholder(nullptr);
    // The old detail may be the sender of what led here; it goes once control is back.
    if (QWidget* old = m_detailArea->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_detailArea->setWidget(next);
    m_detail = next;
    m_detailKey = key;
}

// Recomputes sizes from the current scale and screen, then refreshes so the list fonts follow the
// scale.
void PresetsSettingsView::applyScale()
{
    const double scale = currentUIScale(m_preferences);
    std::optional<int> visibleHeight;
    if (const auto frame = m_screen.mainScreenVisibleFrame())
        visibleHeight = frame->height();
    // Its width is fixed; it reaches down to the window's bottom when another pane makes the
    // window taller, as the other panes do.
    const QSize size = paneSize(scale, visibleHeight);
    setFixedWidth(size.width());
    setMinimumHeight(size.height());
    // Clears any cap, so the pane can follow the window when it grows taller than the pane's
    // minimum.
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(size);
    updateGeometry();
    m_leftColumn->setFixedWidth(scaledMetric(kListWidth, scale));
    // The bar's symbols keep their size relative to its 12-point font.
    const int icon = scaledMetric(kBarIconSize, scale);
    m_add->setIconSize(QSize(icon, icon));
    m_delete->setIconSize(QSize(icon, icon));
    // Rebuilds the list with fonts scaled to the new value and refreshes the detail.
    refresh();
}

// The new id is selected so that the next refresh highlights its row and opens its detail.
void PresetsSettingsView::addPreset()
{
    // The store persists; the selection then names the new last row of "Custom".
    const std::string id = m_store.store().addCustomPreset();
    select(id);
}

// Does nothing unless the selection is a stored custom, which matches Delete's enabled state.
void PresetsSettingsView::deleteSelected()
{
    if (!selectedIsStoredCustom())
        return;
    // Copied first, because the next line overwrites m_selectedID.
    const std::string id = *m_selectedID;
    // The selection moves before the removal, so any refresh the removal sets off already points
    // at a preset that still exists.
    m_selectedID = firstAvailableBuiltin();
    m_store.store().removeCustomPreset(id);
    refresh();
}

// The factory captures references, so store, preferences and screen must outlive every pane it
// creates.
SettingsPane presetsSettingsPane(PresetStoreModel& store, LivePreferences& preferences, const ScreenInfo& screen)
{
    return {SettingsTab::presets, [&store, &preferences, &screen](QWidget* parent) -> QWidget* {
                return new PresetsSettingsView(store, preferences, screen, parent);
            }};
}

} // namespace kestrova::app
