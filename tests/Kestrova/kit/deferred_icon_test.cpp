// Icons looked up when first drawn: nothing is looked up before, the lookup happens once, and
// what is drawn is what the eager lookup would have drawn, at any device pixel ratio.
#include "Kestrova/kit/deferred_icon.h"
#include "Kestrova/kit/scaled_style.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOption>
#include <QToolBar>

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

// The base style's overflow icons, counted.
class CountingStyle final : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
            ++lookups;
        return QProxyStyle::standardIcon(which, option, widget);
    }
    mutable int lookups = 0;
};

// Asked without an option, or with the button's own as a toolbar does when it is made: nothing
// is looked up before the icon is drawn, and it is the base style's for that direction.
TEST(DeferredIcon, TheToolbarOverflowIconIsTheBaseStylesAtEveryScale)
{
    QStyleOption leftToRight;
    leftToRight.direction = Qt::LeftToRight;
    QStyleOption rightToLeft;
    rightToLeft.direction = Qt::RightToLeft;
    const std::pair<const char*, const QStyleOption*> options[] = {
        {"no option", nullptr}, {"left to right", &leftToRight}, {"right to left", &rightToLeft}};
    for (const double scale : {1.0, 1.5}) {
        ScaledStyle style(scale);
        auto* counting = new CountingStyle;
        style.setBaseStyle(counting);
        for (const auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
            for (const auto& [name, option] : options) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale));
                counting->lookups = 0;
                const QIcon got = style.standardIcon(which, option, nullptr);
                EXPECT_FALSE(got.isNull());
                EXPECT_EQ(counting->lookups, 0);
                const QIcon want = counting->standardIcon(which, option, nullptr);
                EXPECT_EQ(got.pixmap(16, 16).toImage(), want.pixmap(16, 16).toImage());
            }
        }
    }
}

TEST(DeferredIcon, AToolbarLooksUpNoOverflowIconWhenMade)
{
    const QString before = QApplication::style()->name();
    auto* style = new ScaledStyle(1.0);
    auto* counting = new CountingStyle;
    style->setBaseStyle(counting);
    QApplication::setStyle(style);
    {
        QToolBar bar;
        bar.addAction(QStringLiteral("One"));
        EXPECT_EQ(counting->lookups, 0);
    }
    QApplication::setStyle(before);
}

} // namespace
} // namespace kestrova::app
