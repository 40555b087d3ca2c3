/*
 * Builds the layout-dependent words of the Recording pane from each layout's raw value,
 * capitalising that value for the titles.
 */
#include "Kestrova/recording/guide/recording_settings_texts.h"

#include "Kestrova/recording/recording_phase.h"

namespace kestrova::app::recording_settings_texts {

std::string layoutTitle(RecordingToolbarLayout layout)
{
    std::string title(rawValue(layout));
    // Only an ASCII lowercase first letter is raised ("compact" becomes "Compact"). An empty value
    // or any other first character stays as it is.
    if (!title.empty() && title.front() >= 'a' && title.front() <= 'z')
        title.front() = static_cast<char>(title.front() - 'a' + 'A');
    return title;
}

std::string layoutCardName(RecordingToolbarLayout layout)
{
    return layoutTitle(layout) + " toolbar layout";
}

std::string_view layoutDescription(RecordingToolbarLayout layout)
{
    // Every layout other than expanded gets the compact description.
    return layout == RecordingToolbarLayout::expanded ? kExpandedDescription : kCompactDescription;
}

std::string layoutPreviewName(RecordingToolbarLayout layout)
{
    return layoutTitle(layout) + " preview: setup controls and recording controls with Pause and Stop";
}

} // namespace kestrova::app::recording_settings_texts
