#include "Kestrova/recording/options/recording_options_icons.h"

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

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QIcon recordingAudioIcon(std::string_view symbol)
{
    for (const auto& [name, theme] : kIcons) {
        if (name == symbol)
            return QIcon::fromTheme(fromView(theme),
                                    QIcon(QStringLiteral(":/kestrova/recording/icons/") + fromView(name) + QStringLiteral(".svg")));
    }
    return {};
}

} // namespace kestrova::app
