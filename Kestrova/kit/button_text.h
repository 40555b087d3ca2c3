// Texts put on buttons and menu items: Qt reads a single "&" there as a keyboard shortcut
// marker, so a title such as "Trim & convert" or a preset named "Talks & Demos" would lose its
// "&" and gain a stray shortcut. Doubling it shows the "&" as written. Any thread.
#pragma once

#include "Kestrova/kit/ui_string.h"

#include <QString>

#include <string_view>

namespace kestrova::app {

inline QString buttonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

inline QString buttonText(std::string_view text)
{
    return buttonText(uiString(text));
}

} // namespace kestrova::app
