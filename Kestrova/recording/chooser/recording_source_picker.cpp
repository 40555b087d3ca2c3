/*
 * Builds the picker as a row of tiles and a compact menu button, and shows only one of them
 * depending on the session's displayed layout; both send the chosen mode to chooseSource.
 * chooseSource asks the session to load what can be recorded, and a successful load leads to
 * presentChooser, which opens a RecordingSourceView through the modal presenter and holds the mode
 * and sheet until it closes. An area picked in the sheet is parked in m_pendingAreaTarget. After
 * the close, the focus returns to the opener, and the area selector opens once the screen settles.
 * refresh runs on every session change and after every scale change, and restyles the controls
 * from the session state.
 */
#include "Kestrova/recording/chooser/recording_source_picker.h"

#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/focus_return.h"
#include "Kestrova/kit/focus_ring.h"
#include "Kestrova/recording/chooser/recording_chooser_texts.h"
#include "Kestrova/recording/chooser/recording_mode_icon.h"
#include "Kestrova/recording/chooser/x11_screen_settled.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrova::app {

namespace texts = recording_chooser_texts;

namespace {

// Sizes in unscaled units; each is passed to scaledMetric with the current interface scale.
constexpr double kTileSpacing = 8;
constexpr double kTileIcon = 21;
constexpr double kTileMargin = 12;

// The object name shared by a mode's tile and its menu item: the fixed prefix followed by the
// mode's raw value.
QString sourceName(RecordingMode mode)
{
    return QStringLiteral("recording.source.") + uiString(std::string(rawValue(mode)));
}

// Style sheets take the channels as 0 to 255 and the opacity as a fraction, e.g. a colour (10,
// 132, 255) at 0.12 gives "rgba(10, 132, 255, 0.12)".
QString rgba(const QColor& colour, double opacity)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(opacity);
}

// The colours the style sheets hold are those of the panel as the active window, whenever they
// are made: made while the chooser sheet is in front (the source list loading, a take allowed
// again), the panel's inactive ones would stay after it closes, the tiles looking disabled.
QPalette activeColors(const QWidget* widget)
{
    QPalette palette = widget->palette();
    // The copy's current group is switched, so colours looked up from it come from the Active
    // group even while the panel is inactive.
    palette.setCurrentColorGroup(QPalette::Active);
    return palette;
}

} // namespace

RecordingSourcePicker::RecordingSourcePicker(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    // The session, preferences and presenter are dereferenced below without checks; Q_ASSERT only
    // fires in debug builds.
    Q_ASSERT(m_services.session && m_services.preferences && m_services.presenter);
    setObjectName(QStringLiteral("recording.source.picker"));
    // The layout must exist first, because buildTiles and buildMenu add their widgets through
    // layout().
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    buildTiles();
    buildMenu();
    // Every session change reruns refresh. The observer is removed in the destructor, so the
    // session must outlive the picker.
    m_observer = m_services.session->addObserver([this] { refresh(); });
    // applyScale stores the scale, resizes the icons, rebuilds the menu's style sheet and ends in
    // refresh, so the tiles are restyled at the new size.
    followUIScale(this, *m_services.preferences, [this](double scale) { applyScale(scale); });
    // The first refresh sets visibility, enabled state and styles before any session change has
    // arrived.
    refresh();
}

RecordingSourcePicker::~RecordingSourcePicker()
{
    m_services.session->removeObserver(m_observer);
}

void RecordingSourcePicker::buildTiles()
{
    m_tiles = new QWidget(this);
    auto* row = new QHBoxLayout(m_tiles);
    row->setContentsMargins(0, 0, 0, 0);
    // Each mode's tile is stored at the mode's numeric value, so indexing the four-slot array
    // needs every mode's value to be below 4.
    for (const RecordingMode mode : kAllRecordingModes) {
        auto* tile = new QToolButton(m_tiles);
        tile->setObjectName(sourceName(mode));
        tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tile->setIcon(recordingModeIcon(mode));
        tile->setText(uiString(texts::modeName(mode)));
        tile->setAccessibleName(uiString(texts::chooseModeTitle(mode)));
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        tile->setFocusPolicy(Qt::StrongFocus);
        ScaledFontModifier::apply(tile, {.size = 11, .weight = QFont::Medium}, *m_services.preferences);
        // Tiles and menu items both end in chooseSource, so the two layouts behave alike.
        connect(tile, &QToolButton::clicked, this, [this, mode] { chooseSource(mode); });
        // Stretch 1 on each tile makes the tiles share the row's width equally.
        row->addWidget(tile, 1);
        m_tileButtons[static_cast<std::size_t>(mode)] = tile;
    }
    layout()->addWidget(m_tiles);
}

void RecordingSourcePicker::buildMenu()
{
    m_menuButton = new InstantMenuButton(this);
    m_menuButton->setObjectName(QStringLiteral("recording.source.menu"));
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_menuButton->setAccessibleName(uiString(texts::kChooseCaptureSource));
    m_menuButton->setFocusPolicy(Qt::StrongFocus);
    ScaledFontModifier::apply(m_menuButton, {.size = 12, .weight = QFont::Medium}, *m_services.preferences);
    // The menu is parented to the button, so Qt deletes it together with the button.
    m_menu = new QMenu(m_menuButton);
    for (const RecordingMode mode : kAllRecordingModes) {
        QAction* item = m_menu->addAction(recordingModeIcon(mode), uiString(texts::modeName(mode)));
        item->setObjectName(sourceName(mode));
        item->setToolTip(uiString(texts::chooseModeTitle(mode)));
        connect(item, &QAction::triggered, this, [this, mode] { chooseSource(mode); });
    }
    m_menuButton->setMenu(m_menu);
    layout()->addWidget(m_menuButton);
    // Left alignment keeps the compact button at its own width instead of filling the row.
    layout()->setAlignment(m_menuButton, Qt::AlignLeft | Qt::AlignVCenter);
}

void RecordingSourcePicker::chooseSource(RecordingMode mode)
{
    // The load may finish after the picker is gone. The QPointer turns null when the picker is
    // deleted, and the callback then does nothing.
    QPointer<RecordingSourcePicker> self(this);
    m_services.session->chooseSource([self, mode](bool loaded) {
        if (!self)
            return;
        // A missing permission leaves the panel low, so the desktop's own dialog stays in front.
        if (self->m_services.session->state().settingsRemedy != RecordingSettingsRemedy::permission
            && self->m_services.restoreFloatingLevel)
            self->m_services.restoreFloatingLevel();
        // Only a successful load opens the sheet; after a failed one the panel may still be
        // raised, but nothing is shown.
        if (loaded)
            self->presentChooser(mode);
    });
}

void RecordingSourcePicker::presentChooser(RecordingMode mode)
{
    // Set before presenting so that sourceMode() reports the kind while the sheet is up; the close
    // callback clears it.
    m_sourceMode = mode;
    QPointer<RecordingSourcePicker> self(this);
    m_services.presenter->present(
        window(),
        [self, mode](QWidget* parent) -> QDialog* {
            if (!self)
                return nullptr;
            // The area callback only stores the target. Opening the selector waits for the close
            // callback, after the sheet has gone.
            auto* sheet = new RecordingSourceView(self->m_services.chooser, mode,
                                                  [self](RecordingTarget target) {
                                                      if (self)
                                                          self->m_pendingAreaTarget = std::move(target);
                                                  },
                                                  parent);
            self->m_sheet = sheet;
            return sheet;
        },
        [self, mode](QDialog*, int) {
            if (!self)
                return;
            // Clearing the mode and the sheet here leaves sourceMode() and sheet() empty once the
            // sheet has closed.
            self->m_sourceMode.reset();
            self->m_sheet = nullptr;
            // Focus returns before the pending target is taken, because returnFocus checks it to
            // leave the panel inactive for the selector.
            self->returnFocus(mode);
            // The selector may take a still picture of the display as it opens: it waits until
            // the closed chooser is off the screen, so the picture does not show it.
            if (self->m_pendingAreaTarget)
                afterScreenSettles(self, [self] {
                    if (self)
                        self->openPendingAreaSelector();
                });
        });
}

void RecordingSourcePicker::returnFocus(RecordingMode mode)
{
    // The opener is whichever control is visible: the mode's own tile in the expanded layout, the
    // menu button in the compact one.
    QWidget* opener = m_tiles->isVisible() ? static_cast<QWidget*>(m_tileButtons[static_cast<std::size_t>(mode)])
                                           : static_cast<QWidget*>(m_menuButton);
    // The area selector opens next and takes the keys; the panel's focus waits for its return.
    returnFocusTo(opener, m_pendingAreaTarget ? OpenerWindow::leaveInactive : OpenerWindow::activate);
}

void RecordingSourcePicker::openPendingAreaSelector()
{
    if (!m_pendingAreaTarget)
        return;
    // The target is moved out and cleared before the callback, so nothing is left pending if the
    // callback leads back into the picker.
    const RecordingTarget target = std::move(*m_pendingAreaTarget);
    m_pendingAreaTarget.reset();
    if (m_services.openAreaSelector)
        m_services.openAreaSelector(target);
}

void RecordingSourcePicker::refresh()
{
    RecordingSessionControlling& session = *m_services.session;
    // Exactly one of the two controls shows: the tiles when the displayed layout is expanded, the
    // menu button otherwise.
    const bool expanded = session.displayedLayout() == RecordingToolbarLayout::expanded;
    m_tiles->setVisible(expanded);
    m_menuButton->setVisible(!expanded);
    const bool enabled = session.canBeginTake();
    // The selected mode is that of the session's current target, or none when no target is set.
    const std::optional<RecordingMode> selected =
        session.state().target ? std::optional(session.state().target->mode) : std::nullopt;

    const QPalette colors = activeColors(this);
    const QColor accent = uiColor(UiColor::accent, colors);
    const QColor primary = uiColor(UiColor::primary, colors);
    for (const RecordingMode mode : kAllRecordingModes) {
        QToolButton* tile = m_tileButtons[static_cast<std::size_t>(mode)];
        // An empty optional never equals a mode, so no tile is marked while nothing is selected.
        const bool on = selected == mode;
        tile->setEnabled(enabled);
        tile->setAccessibleDescription(uiString(on ? texts::kSelected : texts::kNotSelected));
        // The selected tile takes the accent at a 0.12 fill and a 0.45 border; the others take the
        // primary colour at 0.04 and 0.08.
        const QColor tint = on ? accent : primary;
        // The same scaled margin pads the tile vertically and is passed to focusRingStyle, so the
        // ring follows the padding.
        const int padding = scaledMetric(kTileMargin, m_scale);
        tile->setStyleSheet(QStringLiteral("QToolButton { color: %1; background-color: %2; border: 1px solid %3; "
                                           "border-radius: %4px; padding: %5px 0px; }")
                                .arg(tint.name(), rgba(tint, on ? 0.12 : 0.04), rgba(tint, on ? 0.45 : 0.08))
                                .arg(scaledMetric(9, m_scale))
                                .arg(padding)
                            + focusRingStyle(QStringLiteral("QToolButton"), accent, padding, 0, 1));
    }
    // Menu items are enabled and disabled together with the tiles, from canBeginTake.
    for (QAction* item : m_menu->actions())
        item->setEnabled(enabled);
    m_menuButton->setText(selected ? uiString(texts::modeName(*selected)) : uiString(texts::kChooseSource));
    // With nothing selected, the button shows the display icon next to the choose-source text.
    m_menuButton->setIcon(recordingModeIcon(selected.value_or(RecordingMode::display)));
    m_menuButton->setAccessibleDescription(selected ? uiString(texts::modeName(*selected)) : uiString(texts::kNotSelected));
}

void RecordingSourcePicker::applyScale(double scale)
{
    m_scale = scale;
    // The cast relies on the tiles' layout being the QHBoxLayout made in buildTiles.
    static_cast<QHBoxLayout*>(m_tiles->layout())->setSpacing(scaledMetric(kTileSpacing, scale));
    const int icon = scaledMetric(kTileIcon, scale);
    for (QToolButton* tile : m_tileButtons)
        tile->setIconSize(QSize(icon, icon));
    const int chipIcon = scaledMetric(12, scale);
    m_menuButton->setIconSize(QSize(chipIcon, chipIcon));
    const QPalette colors = activeColors(this);
    const QColor fill = uiColor(UiColor::primary, colors);
    // The dots in the object name are escaped, because an unescaped dot in a style sheet selector
    // starts a class name.
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton#recording\\.source\\.menu { background-color: %1; "
                                               "border-radius: %2px; padding: %3px %4px; }")
                                    .arg(rgba(fill, 0.06))
                                    .arg(scaledMetric(6, scale))
                                    .arg(scaledMetric(3, scale))
                                    .arg(scaledMetric(8, scale))
                                + focusRingStyle(QStringLiteral("QToolButton#recording\\.source\\.menu"),
                                                 uiColor(UiColor::accent, colors), scaledMetric(3, scale),
                                                 scaledMetric(8, scale)));
    // The tile style sheets hold sizes scaled by m_scale, so refresh rebuilds them at the new
    // scale.
    refresh();
}

std::function<QWidget*(QWidget* parent)> recordingSourcePickerPart(RecordingSourcePicker::Services services)
{
    // Each call builds a new picker from a copy of the services held by the lambda.
    return [services = std::move(services)](QWidget* parent) -> QWidget* { return new RecordingSourcePicker(services, parent); };
}

} // namespace kestrova::app
