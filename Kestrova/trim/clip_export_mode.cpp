/*
 * Maps each clip export mode to its display text and back, the reverse by comparing every listed
 * mode's text.
 */
#include "Kestrova/trim/clip_export_mode.h"

#include "Kestrova/trim/trim_texts.h"

namespace kestrova::app {

std::string_view clipExportModeText(ClipExportMode mode)
{
    switch (mode) {
    case ClipExportMode::separate:
        return kSeparateClipsText;
    case ClipExportMode::keep:
        return kKeepRangesText;
    case ClipExportMode::remove:
        return kRemoveRangesText;
    }
    // Reached only by a value outside the three named cases, such as one cast from an integer.
    return kSeparateClipsText;
}

std::optional<ClipExportMode> clipExportModeFromText(std::string_view text)
{
    for (ClipExportMode mode : kClipExportModes) {
        if (clipExportModeText(mode) == text)
            return mode;
    }
    return std::nullopt;
}

} // namespace kestrova::app
