/*
 * Builds the General settings pane as a scrolling column of framed groups: the interface scale
 * section first, then whichever of the output and command-line tool sections the caller supplies,
 * in that order. The pane's size is fixed by paneSize from the current UI scale and the main
 * screen's visible height. It is set once at construction and again whenever a UI-scale preference
 * key changes, so the frame follows the scale live.
 */
#include "Kestrova/shell/general_settings_view.h"

#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/shell/interface_scale_section.h"
#include "Kestrova/kit/screen_info.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

constexpr int kOuterPadding = 20; // not scaled
constexpr double kPaneWidth = 380;
constexpr double kPaneHeight = 650;
constexpr int kScreenMargin = 120;
// Height cap used when no main screen frame is known.
constexpr int kHeightWithoutScreen = 780;

// One group of the grouped form: a rounded panel around the section.
QFrame* groupBox(QWidget* section, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("formGroup"));
    box->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    // Moving the section into the box makes the box its parent, so the box deletes it.
    section->setParent(box);
    layout->addWidget(section);
    return box;
}

} // namespace

QSize GeneralSettingsView::paneSize(double scale, std::optional<int> visibleHeight)
{
    const int preferred = scaledMetric(kPaneHeight, scale);
    // A visible height under the 120-pixel margin makes this limit negative; the max below then
    // gives a height of 0.
    const int limit = visibleHeight ? *visibleHeight - kScreenMargin : kHeightWithoutScreen;
    // Example, taking the header's 650 × scale: scale 1.5 prefers 975, and a 900-pixel screen
    // limits it to 780, so the pane is 780 high and the form inside scrolls.
    return {scaledMetric(kPaneWidth, scale), std::max(std::min(preferred, limit), 0)};
}

GeneralSettingsView::GeneralSettingsView(LivePreferences& preferences, const ScreenInfo& screen,
                                         const GeneralPaneSections& sections, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_screen(screen)
{
    setObjectName(QStringLiteral("generalSettings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kOuterPadding, kOuterPadding, kOuterPadding, kOuterPadding);

    // The fixed frame can be shorter than the form at large scales; the form scrolls then.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    form->setObjectName(QStringLiteral("generalForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_scaleSection = new InterfaceScaleSection(preferences, form);
    column->addWidget(groupBox(m_scaleSection, form));
    // An empty function is skipped, and so is one that returns null, so neither case leaves an
    // empty rounded panel.
    for (const auto& make : {sections.output, sections.commandLineTool}) {
        if (!make)
            continue;
        if (QWidget* section = make(form))
            column->addWidget(groupBox(section, form));
    }
    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll);

    // Only scale keys resize; the scale section listens to the same signal to update its own
    // choices.
    connect(&preferences, &LivePreferences::valueChanged, this, [this](const QString& key) {
        if (isUIScaleKey(key))
            applySize();
    });
    // Sizes once for the value already stored, since no change signal arrives for it.
    applySize();
}

void GeneralSettingsView::applySize()
{
    std::optional<int> visibleHeight;
    // Without a main screen frame, visibleHeight stays empty and paneSize uses its fixed cap.
    if (const auto frame = m_screen.mainScreenVisibleFrame())
        visibleHeight = frame->height();
    setFixedSize(paneSize(currentUIScale(m_preferences), visibleHeight));
}

} // namespace kestrova::app
