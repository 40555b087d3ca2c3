/*
 * Maps symbol names to icons. A linear search of a fixed table gives the theme name, and
 * symbolIcon hands the choice of icon to deferredIcon as a callback. When the theme knows the
 * name, ThemeSymbolEngine holds both the themed and the bundled icon and chooses between them for
 * each requested size. Otherwise the bundled SVG is used alone.
 */
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/deferred_icon.h"
#include "Kestrova/kit/ui_string.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <array>

namespace kestrova::app {

namespace {

// Several symbols share a theme name, such as both warning triangles and both folders, yet each
// names its own bundled file through its symbol.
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

// The theme's symbol, except at a size the theme has it only smaller than asked (list-add at 24
// and 48 pixels, asked for 32 at a larger interface scale): there the bundled symbol is drawn,
// so a symbol grows with the text around it.
class ThemeSymbolEngine final : public QIconEngine {
public:
    ThemeSymbolEngine(QIcon themed, QIcon bundled) : m_themed(std::move(themed)), m_bundled(std::move(bundled)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The target rect picks the source, so one icon can draw themed at one size and bundled at
        // another.
        forSize(rect.size(), mode, state).paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    // Sizes reach an engine in device pixels: the ratio is 1 here, the outer icon applies it.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return forSize(size, mode, state).pixmap(size, 1.0, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // Measured by rendering, so the reported size is what pixmap gives, including a bundled
        // substitute.
        return pixmap(size, mode, state).size();
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        // Only the theme's sizes are listed, not the bundled picture's.
        return m_themed.availableSizes(mode, state);
    }

    QString iconName() override { return m_themed.name(); }

    // The engine is only built around a themed icon already found non-null, so it reports itself
    // non-null.
    bool isNull() override { return false; }

    QString key() const override { return QStringLiteral("KestrovaThemeSymbol"); }

    // The copy holds the same two QIcons, whose data Qt shares implicitly.
    QIconEngine* clone() const override { return new ThemeSymbolEngine(m_themed, m_bundled); }

private:
    const QIcon& forSize(const QSize& size, QIcon::Mode mode, QIcon::State state) const
    {
        // Example: asked for 32x32 where the theme stops at 24, the themed pixmap comes back
        // 24x24, smaller both ways, so the bundled icon draws. A 32x20 result is not narrower and
        // keeps the themed icon.
        const QSize drawn = m_themed.pixmap(size, 1.0, mode, state).size();
        return drawn.width() < size.width() && drawn.height() < size.height() ? m_bundled : m_themed;
    }

    QIcon m_themed;
    QIcon m_bundled;
};

const SymbolIconEntry* findSymbol(std::string_view symbol)
{
    for (const auto& entry : kSymbols) {
        // Exact, case-sensitive comparison. The first matching entry wins.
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
    // The resource name is the symbol itself, so each table entry's file must carry that name.
    return QStringLiteral(":/kestrova/icons/") + uiString(symbol) + QStringLiteral(".svg");
}

QIcon symbolIcon(std::string_view symbol)
{
    // A symbol missing from the table yields a null icon.
    const SymbolIconEntry* entry = findSymbol(symbol);
    if (!entry)
        return {};
    // Never null: every symbol in the table has its bundled icon.
    return deferredIcon([entry] {
        // The captured entry points into the static table, so it outlives every icon built from
        // it.
        QIcon bundled(bundledIconPath(entry->symbol));
        QIcon themed = QIcon::fromTheme(uiString(entry->themeName));
        // Without a theme match, the bundled icon is returned as is, with no engine around it.
        if (themed.isNull())
            return bundled;
        return QIcon(new ThemeSymbolEngine(std::move(themed), std::move(bundled)));
    });
}

} // namespace kestrova::app
