// A UTF-8 text (as the *_texts.h headers hold them) as a QString. Any thread.
#pragma once

#include <QString>

#include <string_view>

namespace kestrova::app {

inline QString uiString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace kestrova::app
