#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/deferred_icon.h"
#include "Kestrova/kit/ui_string.h"

#include <array>

namespace kestrova::app {

namespace {

constexpr std::array<SymbolIconEntry, 33> kSymbols = {{
    {"gearshape", "preferences-system"},
    {"slider.horizontal.3", "preferences-other"},
    {"filemenu.and.selection", "system-file-manager"},
    {"record.circle", "media-record"},
    {"text.bubble", "accessories-text-editor"},
    {"info.circle", "help-about"},
    {"xmark", "window-close"},
    {"network", "network-workgroup"},
    {"folder", "folder"},
    {"trash", "user-trash"},
    {"doc.on.doc", "edit-copy"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"checkmark.circle", "emblem-default"},
    {"magnifyingglass", "edit-find"},
    {"plus", "list-add"},
    {"minus", "list-remove"},
    {"scissors", "edit-cut"},
    {"arrow.down.doc", "document-import"},
    {"xmark.circle.fill", "edit-clear"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"folder.badge.questionmark", "folder"},
    {"wrench.and.screwdriver.fill", "preferences-other"},
    {"xmark.octagon", "process-stop"},
    {"clock", "appointment-soon"},
    {"arrow.down.circle", "go-down"},
    {"questionmark.circle", "help-contents"},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"checkmark.circle.fill", "emblem-default"},
    {"slash.circle", "process-stop"},
    {"chevron.right", "go-next"},
    {"chevron.down", "go-down"},
    {"doc.on.clipboard", "edit-copy"},
    {"checkmark", "object-select"},
}};

const SymbolIconEntry* findSymbol(std::string_view symbol)
{
    for (const auto& entry : kSymbols) {
        if (entry.symbol == symbol)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::span<const SymbolIconEntry> symbolIconTable()
{
    return kSymbols;
}

QString bundledIconPath(std::string_view symbol)
{
    return QStringLiteral(":/kestrova/icons/") + uiString(symbol) + QStringLiteral(".svg");
}

QIcon symbolIcon(std::string_view symbol)
{
    const SymbolIconEntry* entry = findSymbol(symbol);
    if (!entry)
        return {};
    // Never null: every symbol in the table has its bundled icon.
    return deferredIcon([entry] { return QIcon::fromTheme(uiString(entry->themeName), QIcon(bundledIconPath(entry->symbol))); });
}

} // namespace kestrova::app
