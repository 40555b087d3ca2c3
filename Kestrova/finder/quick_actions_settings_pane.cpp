// The registrar (and its logger) first: Qt defines `emit` as a macro.
#include "Kestrova/finder/core/quick_action_registrar.h"

#include "Kestrova/finder/core/bundled_actions.h"
#include "Kestrova/finder/quick_actions_settings_pane.h"
#include "Kestrova/finder/core/quick_actions_texts.h"
#include "Kestrova/kit/flow_layout.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/ui_string.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

// How a row's state looks: its label text, a leading symbol and a text colour.
struct StateLook {
    std::string_view text;
    const char* symbol;
    const char* colour; // empty: the palette's secondary text
};

// The rules are tried in order and the first match wins. For example, election enabled with
// finderActive absent and ownership ours passes the first four tests and becomes "Elected, not
// active". The same status with finderActive disabled stops at "Disabled". A superseded action
// reads as owned elsewhere even when its switch is active.
StateLook stateLook(const QuickActionStatus& s)
{
    if (s.election == QuickActionElection::notDiscovered)
        return {kNotRegisteredState, "✕", ""};
    if (s.election == QuickActionElection::superseded || s.ownership.kind == QuickActionOwnership::Kind::elsewhere)
        return {kOwnedElsewhereState, "⚠", "#d9822b"};
    if (s.finderActive == FinderActiveState::active)
        return {kActiveState, "✓", "#2e9d46"};
    // An election other than enabled (ignored, debugger, registeredDefault, unknown) reads as
    // Disabled when the switch is not active.
    if (s.finderActive == FinderActiveState::disabled || s.election != QuickActionElection::enabled)
        return {kDisabledState, "−", ""};
    return {kElectedInactiveState, "⚠", "#d9822b"};
}

// The point size is points × uiScale × 0.75. At 10 points this gives 7.5 at scale 1.0 and 15 at
// scale 2.0.
QFont scaledFont(const QWidget* widget, double points, double uiScale)
{
    QFont font = widget->font();
    font.setPointSizeF(points * uiScale * 0.75);
    return font;
}

} // namespace

// Keeps a reference to the registrar, so the registrar must outlive these operations. Also keeps
// the install root that hasBundle searches.
RegistrarOperations::RegistrarOperations(QuickActionRegistrar& registrar, std::filesystem::path root)
    : m_registrar(registrar), m_root(std::move(root))
{
}

bool RegistrarOperations::hasBundle()
{
    // True when productBundle finds a bundle under the stored root.
    return productBundle(m_root).has_value();
}

std::vector<QuickActionStatus> RegistrarOperations::loadStatuses()
{
    return m_registrar.loadStatuses();
}

EnableAllOutcome RegistrarOperations::enableAll()
{
    // Enable All takes the gate here and queues behind the launch repair and any earlier holder.
    // loadStatuses, setEnabled and relaunchFileManager below call the registrar without taking the
    // gate.
    RegistrarGateHold hold(m_registrar.gate());
    return m_registrar.enableAll();
}

bool RegistrarOperations::setEnabled(const std::string& id, bool enabled)
{
    return m_registrar.setEnabled(id, enabled);
}

void RegistrarOperations::relaunchFileManager()
{
    m_registrar.relaunchFinder();
}

// Gives the same text as a row's state label, without the symbol.
std::string QuickActionsSettingsPane::stateText(const QuickActionStatus& status)
{
    return std::string(stateLook(status).text);
}

QuickActionsSettingsPane::QuickActionsSettingsPane(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    setObjectName("quickActionsSettingsPane");
    const double scale = m_services.uiScale;
    // The width is 440 scaled by uiScale, so 880 at scale 2.0.
    setFixedWidth(static_cast<int>(440 * scale));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    // hasBundle runs here on the GUI thread; it is the one operation the interface leaves
    // unblocking.
    const bool hasBundle = m_services.operations->hasBundle();
    // Without a bundle, or with no file manager, the pane holds a single note and returns early.
    // m_rows then stays null, which is how showEvent knows not to refresh. A missing bundle takes
    // precedence over the no-file-manager note.
    if (!hasBundle || m_services.noFileManager) {
        auto* note = new QLabel(uiString(hasBundle ? kNoFileManagerText : kNoBundleText), this);
        note->setObjectName("quickActionsUnavailableNote");
        note->setTextFormat(Qt::PlainText);
        note->setForegroundRole(QPalette::PlaceholderText);
        note->setWordWrap(true);
        layout->addWidget(note);
        layout->addStretch();
        return;
    }

    m_rows = new QVBoxLayout;
    layout->addLayout(m_rows);

    // The buttons wrap rather than clip where the pane is too narrow for one row.
    auto* buttons = new FlowLayout;
    m_enableAll = new QPushButton(uiString(kEnableAllTitle), this);
    m_enableAll->setObjectName("enableAllButton");
    auto* refreshButton = new QPushButton(uiString(kRefreshTitle), this);
    refreshButton->setObjectName("refreshButton");
    auto* openFolder = new QPushButton(uiString(kOpenActionsFolderTitle), this);
    openFolder->setObjectName("openActionsFolderButton");
    // The button is disabled when no openActionsFolder callback was given, and the click handler
    // checks again before calling it.
    openFolder->setEnabled(static_cast<bool>(m_services.openActionsFolder));
    buttons->addWidget(m_enableAll);
    buttons->addWidget(refreshButton);
    buttons->addWidget(openFolder);
    layout->addLayout(buttons);
    // The handlers capture this. Because the pane is the connection context, Qt disconnects them
    // when the pane is destroyed.
    connect(m_enableAll, &QPushButton::clicked, this, [this] { requestEnableAll(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(openFolder, &QPushButton::clicked, this, [this] {
        if (m_services.openActionsFolder)
            m_services.openActionsFolder();
    });

    auto* note = new QLabel(QString::fromStdString(quickActionsPlaceNote(m_services.hostPlace)), this);
    note->setObjectName("quickActionsNote");
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    // The note uses 10 points before scaling, one point less than the 11-point state labels.
    note->setFont(scaledFont(this, 10, scale));
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    layout->addStretch();
}

QuickActionsSettingsPane::~QuickActionsSettingsPane()
{
    // The join happens before the members are destroyed. A worker still inside its work blocks the
    // destructor until that work returns.
    m_workers.joinAll(); // their results find no pane and are dropped
}

void QuickActionsSettingsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Statuses are reloaded each time the pane is shown. The unavailable pane never loads them.
    if (m_rows)
        refresh();
}

// The pane is tracked through a QPointer instead of a bare this, so a result that arrives after
// the pane is gone is dropped. work runs off the GUI thread and only sees what callers capture in
// it, such as the operations pointer. The executor is copied as a shared_ptr, so the worker keeps
// it alive for the post.
template <typename T>
void QuickActionsSettingsPane::runInBackground(std::function<T()> work, std::function<void(T)> done)
{
    QPointer<QuickActionsSettingsPane> self(this);
    auto executor = m_services.executor;
    // Finished workers are joined as the next starts, so the list stays as long as the work in flight.
    m_workers.start([work = std::move(work), done = std::move(done), executor, self] {
        // The value is computed on the worker thread and moved into the closure that is posted to
        // the GUI thread.
        T value = work();
        executor->post([done, value = std::move(value), self] {
            // Checked on the GUI thread just before done runs, so a pane destroyed in the meantime
            // is seen.
            if (self)
                done(value);
        });
    });
}

// Loads statuses on a worker and rebuilds the rows on the GUI thread. When two refreshes overlap,
// both results rebuild the rows, and the last one to arrive stays.
void QuickActionsSettingsPane::refresh()
{
    auto operations = m_services.operations;
    runInBackground<std::vector<QuickActionStatus>>([operations] { return operations->loadStatuses(); },
                                                    [this](std::vector<QuickActionStatus> statuses) {
                                                        showStatuses(std::move(statuses));
                                                    });
}

// Replaces the whole list: the old row widgets are deleted and new ones are built in the order
// given. Switches whose id is in m_inFlight are built disabled, so a rebuild while a switch is
// pending keeps that switch locked.
void QuickActionsSettingsPane::showStatuses(std::vector<QuickActionStatus> statuses)
{
    m_statuses = std::move(statuses);
    // Deleting a widget also removes it from the m_rows layout, so the layout holds only the new
    // rows afterwards.
    for (auto* row : m_rowWidgets)
        delete row;
    m_rowWidgets.clear();
    const double scale = m_services.uiScale;
    for (const auto& status : m_statuses) {
        auto* row = new QWidget(this);
        // switchFor and stateLabelFor search for this "row:" + id object name.
        row->setObjectName(QString::fromStdString("row:" + status.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* name = new QLabel(QString::fromStdString(status.displayName), row);
        name->setTextFormat(Qt::PlainText);
        const auto look = stateLook(status);
        auto* state = new QLabel(uiString(look.symbol) + QLatin1Char(' ') + uiString(look.text), row);
        state->setObjectName("stateLabel");
        state->setTextFormat(Qt::PlainText);
        state->setFont(scaledFont(this, 11, scale));
        // An empty colour string falls back to the palette's placeholder role.
        if (look.colour[0])
            state->setStyleSheet(QString("color: %1").arg(look.colour));
        else
            state->setForegroundRole(QPalette::PlaceholderText);
        auto* toggle = new QCheckBox(row);
        toggle->setObjectName("switch");
        toggle->setAccessibleName(QString::fromStdString(status.displayName));
        // The box is checked only for an active switch. An elected action whose switch is absent
        // shows unchecked.
        toggle->setChecked(status.finderActive == FinderActiveState::active);
        toggle->setEnabled(!m_inFlight.contains(status.id));
        const std::string id = status.id;
        // id is captured by value because status refers into m_statuses, which the next
        // showStatuses replaces.
        connect(toggle, &QCheckBox::clicked, this, [this, id](bool checked) { switchAction(id, checked); });
        h->addWidget(name);
        h->addStretch();
        h->addWidget(state);
        h->addWidget(toggle);
        m_rows->addWidget(row);
        m_rowWidgets.push_back(row);
    }
}

QCheckBox* QuickActionsSettingsPane::switchFor(const std::string& id) const
{
    // Searches the pane's descendants by name. Returns null when the id has no row, for example
    // before the first refresh or in the unavailable pane.
    auto* row = findChild<QWidget*>(QString::fromStdString("row:" + id));
    return row ? row->findChild<QCheckBox*>("switch") : nullptr;
}

QLabel* QuickActionsSettingsPane::stateLabelFor(const std::string& id) const
{
    auto* row = findChild<QWidget*>(QString::fromStdString("row:" + id));
    return row ? row->findChild<QLabel*>("stateLabel") : nullptr;
}

void QuickActionsSettingsPane::requestEnableAll()
{
    // Asks first only when a switch is disabled or the registry ignored an action; superseded or
    // unregistered actions do not prompt. With no statuses loaded yet, any_of is false and Enable
    // All starts at once.
    const bool anyOff = std::any_of(m_statuses.begin(), m_statuses.end(), [](const QuickActionStatus& s) {
        return s.finderActive == FinderActiveState::disabled || s.election == QuickActionElection::ignored;
    });
    if (!anyOff) {
        startEnableAll();
        return;
    }
    QPointer<QuickActionsSettingsPane> self(this);
    m_services.presentAlert({std::string(kEnableAllConfirmTitle),
                             std::string(kEnableAllConfirmText),
                             {std::string(kEnableAllButtonTitle), std::string(kCancelTitle)}},
                            [self](int button) {
                                // Button 0 is Enable All. Cancel, or a pane destroyed in the
                                // meantime, does nothing.
                                if (self && button == 0)
                                    self->startEnableAll();
                            });
}

// Runs two background steps: Enable All, then a fresh status load. The rows show the new state
// before any alert appears. After that comes either the mismatch alert or the offer to relaunch.
void QuickActionsSettingsPane::startEnableAll()
{
    auto operations = m_services.operations;
    runInBackground<EnableAllOutcome>([operations] { return operations->enableAll(); },
                                      [this](EnableAllOutcome outcome) {
                                          auto operations = m_services.operations;
                                          runInBackground<std::vector<QuickActionStatus>>(
                                              [operations] { return operations->loadStatuses(); },
                                              [this, outcome](std::vector<QuickActionStatus> statuses) {
                                                  showStatuses(std::move(statuses));
                                                  if (!outcome.allActive) {
                                                      showMismatch();
                                                      return;
                                                  }
                                                  QPointer<QuickActionsSettingsPane> self(this);
                                                  m_services.presentAlert(
                                                      {std::string(kRelaunchTitle),
                                                       std::string(kRelaunchText),
                                                       {std::string(kRelaunchButtonTitle),
                                                        std::string(kNotNowButtonTitle)}},
                                                      [self](int button) {
                                                          // Only the first button, Relaunch File Manager,
                                                          // relaunches.
                                                          if (!self || button != 0)
                                                              return;
                                                          auto ops = self->m_services.operations;
                                                          // Never on the GUI thread: the quit may hang.
                                                          self->runInBackground<bool>(
                                                              [ops] {
                                                                  ops->relaunchFileManager();
                                                                  return true;
                                                              },
                                                              [](bool) {});
                                                      });
                                              });
                                      });
}

// A second turn of the same switch is ignored until the first finishes. The switch is disabled at
// once and stays disabled until the reload's result is shown.
void QuickActionsSettingsPane::switchAction(const std::string& id, bool enabled)
{
    if (m_inFlight.contains(id))
        return;
    m_inFlight.insert(id);
    // switchFor is null when the id has no row; the in-flight mark still applies.
    if (auto* toggle = switchFor(id))
        toggle->setEnabled(false);
    auto operations = m_services.operations;
    runInBackground<bool>([operations, id, enabled] { return operations->setEnabled(id, enabled); },
                          [this, id](bool confirmed) {
                              auto operations = m_services.operations;
                              // The statuses are reloaded whether or not setEnabled confirmed, so
                              // the row always shows what the registrar now reports.
                              runInBackground<std::vector<QuickActionStatus>>(
                                  [operations] { return operations->loadStatuses(); },
                                  [this, id, confirmed](std::vector<QuickActionStatus> statuses) {
                                      // The id is erased before showStatuses so the rebuilt switch
                                      // for this id comes up enabled.
                                      m_inFlight.erase(id);
                                      showStatuses(std::move(statuses));
                                      // The mismatch alert comes only after the rows are rebuilt.
                                      if (!confirmed)
                                          showMismatch();
                                  });
                          });
}

void QuickActionsSettingsPane::showMismatch()
{
    // The buttons are either ["Open Actions Folder…", Cancel] or just [Cancel]. hasFolder is
    // captured so that index 0 opens the folder only when that button was offered.
    std::vector<std::string> buttons;
    if (m_services.openActionsFolder)
        buttons.emplace_back(kOpenActionsFolderTitle);
    buttons.emplace_back(kCancelTitle);
    QPointer<QuickActionsSettingsPane> self(this);
    m_services.presentAlert({std::string(kMismatchTitle),
                             quickActionsMismatchText(m_services.hostPlace),
                             buttons},
                            [self, hasFolder = static_cast<bool>(m_services.openActionsFolder)](int button) {
                                if (self && hasFolder && button == 0)
                                    self->m_services.openActionsFolder();
                            });
}

} // namespace kestrova::app
