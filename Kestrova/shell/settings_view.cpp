#include "Kestrova/shell/settings_view.h"

#include "Kestrova/presets/live_preferences.h"
#include "Kestrova/shell/interface_scale.h"
#include "Kestrova/shell/scaled_font.h"
#include "Kestrova/shell/ui_icons.h"

#include <QLayout>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr double kMinimumWidth = 600;
constexpr double kTabIconSize = 16;

// Holds a fixed-size pane centred in whatever room the window gives it.
QWidget* centred(QWidget* pane, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    pane->setParent(holder);
    layout->addWidget(pane, 0, Qt::AlignHCenter | Qt::AlignTop);
    return holder;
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
    setWindowTitle(QStringLiteral("Settings"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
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
        const QString title = QString::fromUtf8(info.title.data(), static_cast<qsizetype>(info.title.size()));
        m_tabs->addTab(centred(page, m_tabs), symbolIcon(info.symbol), title);
        m_panes.push_back(page);
        m_shownTabs.push_back(info.tab);
    }
    ScaledFontModifier::apply(m_tabs, {.size = 13}, preferences);
    showSelectedTab();

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < m_shownTabs.size())
            m_selection.setTab(m_shownTabs[static_cast<std::size_t>(index)]);
        fitToCurrentPane();
    });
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
    fitToCurrentPane();
}

void SettingsView::applyScale()
{
    const double scale = currentUIScale(m_preferences);
    setMinimumWidth(minimumWidthFor(scale));
    // The tab symbols keep their size relative to the tab titles.
    const int icon = scaledMetric(kTabIconSize, scale);
    m_tabs->setIconSize(QSize(icon, icon));
    fitToCurrentPane();
}

void SettingsView::fitToCurrentPane()
{
    // Each pane sizes itself: the window follows the visible one, not the largest.
    // A tab's size counts even while another is shown, so the panes of the others are
    // hidden inside their (invisible) pages.
    for (std::size_t i = 0; i < m_panes.size(); ++i)
        m_panes[i]->setVisible(static_cast<int>(i) == m_tabs->currentIndex());
    // After the panes have taken their new sizes (they hear the same change), the window
    // takes the size its content now asks for.
    QTimer::singleShot(0, this, [this] {
        if (!isWindow())
            return;
        layout()->activate();
        resize(sizeHint().expandedTo(minimumSizeHint()));
    });
}

} // namespace kestrova::app
