// Icons looked up when first drawn: nothing is looked up before, the lookup happens once, and
// what is drawn is what the eager lookup would have drawn, at any device pixel ratio.
#include "Kestrova/kit/deferred_icon.h"
#include "Kestrova/kit/scaled_style.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace kestrova::app {
namespace {

QPixmap square(Qt::GlobalColor colour, int side)
{
    QPixmap picture(side, side);
    picture.fill(colour);
    return picture;
}

TEST(DeferredIcon, IsLookedUpOnceWhenFirstDrawnOrMeasured)
{
    int lookups = 0;
    const QIcon icon = deferredIcon([&lookups] {
        ++lookups;
        return QIcon(square(Qt::red, 16));
    });
    // What a layout asks, and copies, look nothing up.
    const QIcon copy = icon;
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(copy.isNull());
    EXPECT_EQ(lookups, 0);

    EXPECT_EQ(icon.actualSize(QSize(32, 32)), QSize(16, 16));
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(copy.availableSizes(), QList<QSize>{QSize(16, 16)});
    QImage drawn(20, 20, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        copy.paint(&painter, drawn.rect());
    }
    EXPECT_EQ(drawn.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(lookups, 1);
}

// Each symbol drawn through the deferred icon against the theme-or-bundled icon looked up at
// once, at the ratios of an ordinary and a high-density screen.
TEST(DeferredIcon, SymbolsDrawAsTheirEagerLookup)
{
    for (const auto& entry : symbolIconTable()) {
        const QIcon eager = QIcon::fromTheme(uiString(entry.themeName), QIcon(bundledIconPath(entry.symbol)));
        const QIcon deferred = symbolIcon(entry.symbol);
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(entry.symbol) + " at " + std::to_string(ratio));
            const QPixmap want = eager.pixmap(QSize(16, 16), ratio);
            const QPixmap got = deferred.pixmap(QSize(16, 16), ratio);
            EXPECT_EQ(got.size(), want.size());
            EXPECT_EQ(got.devicePixelRatio(), want.devicePixelRatio());
            EXPECT_EQ(got.toImage().convertToFormat(QImage::Format_ARGB32),
                      want.toImage().convertToFormat(QImage::Format_ARGB32));
        }
    }
}

TEST(DeferredIcon, TheToolbarOverflowIconIsTheBaseStylesAtEveryScale)
{
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        ScaledStyle style(scale);
        for (const auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
            const QIcon want = style.baseStyle()->standardIcon(which, nullptr, nullptr);
            const QIcon got = style.standardIcon(which, nullptr, nullptr);
            EXPECT_FALSE(got.isNull());
            EXPECT_EQ(got.pixmap(16, 16).toImage(), want.pixmap(16, 16).toImage());
        }
    }
}

} // namespace
} // namespace kestrova::app
