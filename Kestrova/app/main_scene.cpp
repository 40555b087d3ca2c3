/*
 * Builds the main window: the content widget handed in becomes the central widget, the content's
 * own named actions are wired into the app menus, and the menu bar, menus and content fonts follow
 * the interface scale. The opening size comes from the scaled defaults, capped by the main
 * screen's visible frame and never below the window's minimum size hint. Each change of a UI scale
 * preference raises the content's minimum, grows the window toward the new opening size, and moves
 * it back inside the visible frame.
 */
#include "Kestrova/app/main_scene.h"

#include "Kestrova/app/app_texts.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_string.h"

#include "presets_model/product_identity.h"

#include <QLabel>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr double kMinimumWidth = 520;
constexpr double kMinimumHeight = 440;
constexpr double kDefaultWidth = 900;
constexpr double kDefaultHeight = 700;
constexpr int kScreenWidthMargin = 32;
// Room for the title bar and the panels the visible frame may not count.
constexpr int kScreenHeightMargin = 64;

} // namespace

QSize MainScene::minimumContentSize(double scale)
{
    return {scaledMetric(kMinimumWidth, scale), scaledMetric(kMinimumHeight, scale)};
}

int MainScene::defaultWidth(double scale, std::optional<int> visibleWidth)
{
    const int preferred = scaledMetric(kDefaultWidth, scale);
    // With no known visible frame the scaled default stands; for example, scale 1.25 on a visible
    // width of 1024 gives min(1125, 992) = 992.
    return visibleWidth ? std::min(preferred, *visibleWidth - kScreenWidthMargin) : preferred;
}

int MainScene::defaultHeight(double scale, std::optional<int> visibleHeight)
{
    const int preferred = scaledMetric(kDefaultHeight, scale);
    // Same rule for height: scale 1.0 on a frame 720 high gives min(700, 656) = 656.
    return visibleHeight ? std::min(preferred, *visibleHeight - kScreenHeightMargin) : preferred;
}

// The widget is created under the caller's parent, which owns it; the stretches above and below
// the note centre it vertically.
QWidget* placeholderQueueContent(QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("placeholderContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    auto* note = new QLabel(uiString(kPlaceholderQueueNote), content);
    note->setObjectName(QStringLiteral("placeholderNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
    column->addWidget(note);
    column->addStretch(1);
    return content;
}

MainScene::MainScene(LivePreferences& preferences, const ScreenInfo& screen, QWidget* content,
                     AppMenuCommands commands, QWidget* parent)
    : QMainWindow(parent), m_preferences(preferences), m_screen(screen)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QString::fromUtf8(presets::ProductIdentity::productName.data(),
                                     static_cast<qsizetype>(presets::ProductIdentity::productName.size())));
    // The content's own actions show in the menus too.
    auto contentAction = [content](const char* name) { return content->findChild<QAction*>(QString::fromLatin1(name)); };
    commands.addVideos = contentAction("addVideos");
    commands.undo = contentAction("undoAction");
    commands.redo = contentAction("redoAction");
    m_menus = installAppMenus(*menuBar(), std::move(commands));
    // The menu bar and its menus follow the interface scale like the rest of the window.
    ScaledFontModifier::apply(menuBar(), {.size = 13}, preferences);
    for (QMenu* menu : {m_menus.file, m_menus.edit, m_menus.help})
        ScaledFontModifier::apply(menu, {.size = 13}, preferences);
    content->setParent(this);
    setCentralWidget(content);
    ScaledFontModifier::apply(content, {.size = 13}, preferences);

    // Passing this as the context object ties the connection to the window, so the lambda is not
    // called once the window is destroyed.
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (!isUIScaleKey(key))
            return;
        applyScale();
        // A larger text needs the room the window would open with at that scale: without it the
        // toolbar drops its titles. The window grows, never shrinks, and stays on the screen.
        resize(size().expandedTo(openingSize()));
        // keepOnScreen does nothing until the window is visible.
        keepOnScreen();
    });
    // The scaled content minimum is set before the first resize, so the minimumSizeHint read by
    // openingSize already counts it.
    applyScale();
    resize(openingSize());
}

QSize MainScene::openingSize() const
{
    const double scale = currentUIScale(m_preferences);
    std::optional<int> visibleWidth;
    std::optional<int> visibleHeight;
    if (const auto frame = m_screen.mainScreenVisibleFrame()) {
        visibleWidth = frame->width();
        visibleHeight = frame->height();
    }
    // Never below the minimum, even on a screen too small for it.
    const QSize least = minimumSizeHint();
    return {std::max(defaultWidth(scale, visibleWidth), least.width()),
            std::max(defaultHeight(scale, visibleHeight), least.height())};
}

void MainScene::keepOnScreen()
{
    const auto frame = m_screen.mainScreenVisibleFrame();
    if (!frame || !isVisible())
        return;
    const QRect placed = frameGeometry();
    // Clamps the left edge into [frame left, frame right + 1 − window width]; a window wider than
    // the frame ends at the frame's left edge. Example: frame 0..1919, window 1000 wide at left
    // 1500 gives min(1500, 920) = 920, so it moves 580 to the left.
    const int left = std::max(frame->left(), std::min(placed.left(), frame->right() + 1 - placed.width()));
    const int top = std::max(frame->top(), std::min(placed.top(), frame->bottom() + 1 - placed.height()));
    // The correction is applied as an offset from pos(), so the gap between the frame geometry and
    // pos() is kept.
    move(pos() + QPoint(left - placed.left(), top - placed.top()));
}

void MainScene::applyScale()
{
    // Only the content's minimum follows the scale; growing the window is left to the caller.
    centralWidget()->setMinimumSize(minimumContentSize(currentUIScale(m_preferences)));
}

} // namespace kestrova::app
