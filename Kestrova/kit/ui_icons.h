// The symbols views name, drawn from the desktop's icon theme when it has them and from
// icons bundled with the application otherwise.
#pragma once

#include <QIcon>
#include <QString>

#include <span>
#include <string_view>

namespace kestrova::app {

struct SymbolIconEntry {
    std::string_view symbol;    // the name views use ("gearshape")
    std::string_view themeName; // freedesktop icon name ("preferences-system")
};

// Every symbol with a bundled fallback, at ":/kestrova/icons/<symbol>.svg".
std::span<const SymbolIconEntry> symbolIconTable();

QString bundledIconPath(std::string_view symbol);

// GUI thread. The theme's icon for the symbol, else the bundled one; a null icon for a
// symbol the table does not know.
QIcon symbolIcon(std::string_view symbol);

} // namespace kestrova::app
