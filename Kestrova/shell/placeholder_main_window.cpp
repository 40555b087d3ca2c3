/*
 * Builds the interim main window: File and Edit menus whose Quit and Settings actions call
 * optional callbacks, a centred note about this build, and a hidden label that reports how many
 * files arrived. The central widget's minimum size follows the interface scale and is applied
 * again whenever a scale preference changes. The opening size combines the scaled default width,
 * clipped to the main screen's visible frame, with the layout's own minimum size hint.
 */
#include "Kestrova/shell/placeholder_main_window.h"

#include "Kestrova/presets/live_preferences.h"
#include "Kestrova/shell/interface_scale.h"
#include "Kestrova/shell/scaled_font.h"
#include "Kestrova/shell/screen_info.h"
#include "Kestrova/shell/ui_colors.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr double kMinimumWidth = 520;
constexpr double kMinimumHeight = 440;
constexpr double kDefaultWidth = 900;
// Pixels left free across the visible frame when the opening width is clipped to the screen.
constexpr int kScreenMargin = 32;

} // namespace

QSize PlaceholderMainWindow::minimumContentSize(double scale)
{
    // Both sides go through scaledMetric with the same scale. Per the header, at scale 1.5 this
    // gives a content minimum of 780 × 660.
    return {scaledMetric(kMinimumWidth, scale), scaledMetric(kMinimumHeight, scale)};
}

int PlaceholderMainWindow::defaultWidth(double scale, std::optional<int> visibleWidth)
{
    const int preferred = scaledMetric(kDefaultWidth, scale);
    // Example at scale 1 with an 800-pixel visible width: min(900, 768) gives 768. With no known
    // screen the scaled default is used as it is. There is no lower bound here; the constructor
    // raises the result to the minimum hint's width.
    return visibleWidth ? std::min(preferred, *visibleWidth - kScreenMargin) : preferred;
}

PlaceholderMainWindow::PlaceholderMainWindow(LivePreferences& preferences, const ScreenInfo& screen, Actions actions,
                                             QWidget* parent)
    : QMainWindow(parent), m_preferences(preferences), m_screen(screen)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kestrova"));

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The menu roles let Qt move these items into the platform's application menu on platforms
    // that have one.
    quit->setMenuRole(QAction::QuitRole);
    // The callback is copied into the lambda when the window is built, and an empty one turns the
    // action into a no-op.
    connect(quit, &QAction::triggered, this, [run = actions.quit] {
        if (run)
            run();
    });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* settings = edit->addAction(QStringLiteral("Settings\u2026"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [run = actions.openSettings] {
        if (run)
            run();
    });

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    auto* note = new QLabel(QStringLiteral("The queue window is not part of this build yet. Settings\u2026 in the "
                                           "Edit menu sets the interface scale; converting is done with the "
                                           "command-line tool for now."),
                            content);
    note->setObjectName(QStringLiteral("placeholderNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    m_openedFiles = new QLabel(content);
    m_openedFiles->setObjectName(QStringLiteral("openedFilesNote"));
    m_openedFiles->setWordWrap(true);
    m_openedFiles->setAlignment(Qt::AlignCenter);
    m_openedFiles->hide();
    // The received-files note uses an 11-point, secondary-coloured font, so it reads as lesser
    // than the 13-point content.
    ScaledFontModifier::apply(m_openedFiles, {.size = 11}, preferences);
    applyTextColor(m_openedFiles, UiColor::secondary);
    column->addStretch(1);
    column->addWidget(note);
    column->addWidget(m_openedFiles);
    column->addStretch(1);
    setCentralWidget(content);
    ScaledFontModifier::apply(content, {.size = 13}, preferences);

    // Only interface-scale keys recompute the minimum size; changes to any other preference are
    // ignored here.
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            applyScale();
    });
    // Applied before sizing, so the minimumSizeHint read below already includes the scaled content
    // minimum.
    applyScale();
    const double scale = currentUIScale(m_preferences);
    std::optional<int> visibleWidth;
    if (const auto frame = m_screen.mainScreenVisibleFrame())
        visibleWidth = frame->width();
    const QSize least = minimumSizeHint();
    // The width is the screen-clipped default, but never narrower than the layout allows. The
    // height is the minimum hint, so the window opens as short as its content permits.
    resize(std::max(defaultWidth(scale, visibleWidth), least.width()), least.height());
}

void PlaceholderMainWindow::showOpenedFileCount(std::size_t count)
{
    // A count of zero hides the label instead of reporting "0 files".
    if (count == 0) {
        m_openedFiles->hide();
        return;
    }
    // Exactly one uses the singular; any other count is substituted, e.g. 3 gives "3 files
    // received. …".
    const QString files = count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
    m_openedFiles->setText(files + QStringLiteral(" received. This build does not convert from the window yet, so "
                                                  "nothing was queued."));
    m_openedFiles->show();
}

void PlaceholderMainWindow::applyScale()
{
    centralWidget()->setMinimumSize(minimumContentSize(currentUIScale(m_preferences)));
}

} // namespace kestrova::app
