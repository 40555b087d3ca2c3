/*
 * Looks up one of four audio symbol names in a fixed table and builds an icon from the desktop
 * theme's named icon. When the theme has no such icon, it falls back to the bundled SVG named
 * after the symbol. A symbol not in the table gives a null icon.
 */
#include "Kestrova/recording/options/recording_options_icons.h"

#include "Kestrova/kit/ui_string.h"

#include <QString>

#include <array>
#include <utility>

namespace kestrova::app {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kIcons = {{
    {"speaker.wave.2", "audio-volume-high"},
    {"speaker.slash", "audio-volume-muted"},
    {"mic", "audio-input-microphone"},
    {"mic.slash", "microphone-sensitivity-muted"},
}};

} // namespace

QIcon recordingAudioIcon(std::string_view symbol)
{
    for (const auto& [name, theme] : kIcons) {
        // Only an exact match counts. The fallback path is built from the symbol itself, so "mic"
        // falls back to ":/kestrova/recording/icons/mic.svg".
        if (name == symbol)
            return QIcon::fromTheme(uiString(theme),
                                    QIcon(QStringLiteral(":/kestrova/recording/icons/") + uiString(name) + QStringLiteral(".svg")));
    }
    return {};
}

} // namespace kestrova::app
