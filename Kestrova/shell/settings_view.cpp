#include "Kestrova/shell/settings_view.h"

#include "Kestrova/kit/accessible_roles.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/settings_texts.h"

#include <QAction>
#include <QLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr double kMinimumWidth = 600;
constexpr double kTabIconSize = 16;

// Holds a fixed-size pane centred in whatever room the window gives it; a pane that grows
// vertically takes the whole height.
QWidget* centred(QWidget* pane, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    pane->setParent(holder);
    const bool grows = pane->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
    layout->addWidget(pane, grows ? 1 : 0, grows ? Qt::Alignment(Qt::AlignHCenter) : Qt::AlignHCenter | Qt::AlignTop);
    // A growing pane held at its maximum height stays at the top, the room left below it.
    if (grows)
        layout->addStretch(0);
    return holder;
}

// `frame` moved the least that puts it inside `area`, its top-left corner kept in sight when
// it is larger.
QPoint keptInside(QRect frame, const QRect& area)
{
    if (!area.isValid())
        return frame.topLeft();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    return frame.topLeft();
}

} // namespace

int SettingsView::minimumWidthFor(double scale)
{
    return scaledMetric(kMinimumWidth, scale);
}

SettingsView::SettingsView(SettingsSelection& selection, LivePreferences& preferences,
                           std::vector<SettingsPane> panes, QWidget* parent)
    : QWidget(parent), m_selection(selection), m_preferences(preferences)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setAccessibleRole(staticMetaObject, QAccessible::Window);
    setWindowTitle(uiString(kSettingsWindowTitle));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
    // Every tab stays in sight: the window widens for the tab bar rather than scroll it.
    m_tabs->tabBar()->setUsesScrollButtons(false);
    m_tabs->tabBar()->setElideMode(Qt::ElideNone);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    for (const auto& info : kSettingsTabs) {
        auto pane = std::find_if(panes.begin(), panes.end(), [&](const SettingsPane& p) { return p.tab == info.tab; });
        if (pane == panes.end() || !pane->make)
            continue;
        QWidget* page = pane->make(m_tabs);
        if (!page)
            continue;
        const QString title = uiString(info.title);
        m_tabs->addTab(centred(page, m_tabs), symbolIcon(info.symbol), title);
        m_shownTabs.push_back(info.tab);
    }
    ScaledFontModifier::apply(m_tabs, {.size = 13}, preferences);
    showSelectedTab();

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < m_shownTabs.size())
            m_selection.setTab(m_shownTabs[static_cast<std::size_t>(index)]);
    });

    auto* close = new QAction(uiString(kCloseSettingsTitle), this);
    close->setObjectName(QStringLiteral("closeSettings"));
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    close->setShortcutContext(Qt::WindowShortcut);
    addAction(close);
    connect(close, &QAction::triggered, this, &QWidget::close);
    connect(&selection, &SettingsSelection::tabChanged, this, &SettingsView::showSelectedTab);
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            applyScale();
    });
    applyScale();
}

void SettingsView::showSelectedTab()
{
    const auto shown = std::find(m_shownTabs.begin(), m_shownTabs.end(), m_selection.tab());
    if (shown == m_shownTabs.end())
        return;
    {
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(static_cast<int>(shown - m_shownTabs.begin()));
    }
}

void SettingsView::applyScale()
{
    const double scale = currentUIScale(m_preferences);
    setMinimumWidth(minimumWidthFor(scale));
    // The tab symbols keep their size relative to the tab titles.
    const int icon = scaledMetric(kTabIconSize, scale);
    m_tabs->setIconSize(QSize(icon, icon));
    fitToPanes();
}

void SettingsView::fitToPanes()
{
    // After the panes have taken their new sizes (they hear the same change), the window
    // takes the size its largest pane asks for; every pane counts, shown or not.
    QTimer::singleShot(0, this, [this] { fitNow(); });
}

void SettingsView::fitNow()
{
    if (!isWindow())
        return;
    layout()->activate();
    resize(sizeHint().expandedTo(minimumSizeHint()));
    // Grown by a larger scale while open: the whole window stays on its screen.
    if (isVisible()) {
        const QRect frame = frameGeometry();
        const QPoint kept = keptInside(frame, visibleFrameOf(screen()).value_or(QRect()));
        if (kept != frame.topLeft())
            move(kept);
    }
}

void SettingsView::openCentredOn(const QWidget* window)
{
    if (!isVisible()) {
        fitNow();
        const bool anchored = window && window->isVisible();
        const QRect area = visibleFrameOf(anchored ? window->screen() : nullptr).value_or(QRect());
        QRect frame(QPoint(), size());
        frame.moveCenter(anchored ? window->frameGeometry().center() : area.center());
        move(keptInside(frame, area));
    }
    show();
    raise();
    activateWindow();
}

} // namespace kestrova::app
