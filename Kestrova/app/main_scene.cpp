#include "Kestrova/app/main_scene.h"

#include "Kestrova/presets/live_preferences.h"
#include "Kestrova/shell/interface_scale.h"
#include "Kestrova/shell/placeholder_main_window.h"
#include "Kestrova/shell/scaled_font.h"
#include "Kestrova/shell/screen_info.h"

#include "presets_model/product_identity.h"

#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

QWidget* placeholderQueueContent(QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("placeholderContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    auto* note = new QLabel(QStringLiteral("The queue window is not part of this build yet. Settings\u2026 in the "
                                           "Edit menu sets the interface scale and the output folder; converting is "
                                           "done with the command-line tool for now."),
                            content);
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
    m_menus = installAppMenus(*menuBar(), std::move(commands));
    content->setParent(this);
    setCentralWidget(content);
    ScaledFontModifier::apply(content, {.size = 13}, preferences);

    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            applyScale();
    });
    applyScale();
    const double scale = currentUIScale(m_preferences);
    std::optional<int> visibleWidth;
    if (const auto frame = m_screen.mainScreenVisibleFrame())
        visibleWidth = frame->width();
    const QSize least = minimumSizeHint();
    resize(std::max(PlaceholderMainWindow::defaultWidth(scale, visibleWidth), least.width()), least.height());
}

void MainScene::applyScale()
{
    centralWidget()->setMinimumSize(PlaceholderMainWindow::minimumContentSize(currentUIScale(m_preferences)));
}

} // namespace kestrova::app
