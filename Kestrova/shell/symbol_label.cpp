#include "Kestrova/shell/symbol_label.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/ui_icons.h"

#include <QEvent>
#include <QLabel>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace kestrova::app {

namespace {

// The symbol's picture at the label's size, once the label has been painted: most banners stay
// hidden, and drawing a symbol looks it up in the icon theme.
void drawSymbol(QLabel* label)
{
    if (!label->property("symbolShown").toBool())
        return;
    const int size = label->width();
    label->setPixmap(symbolIcon(label->property("symbol").toString().toStdString()).pixmap(size, size));
}

// Draws a symbol label's picture just before the label first paints. Not when it is shown: a
// window shows its children before it is mapped, and the lookup (the theme's index, Qt's SVG
// plugin) would hold the window back; the first paint comes after the map.
class SymbolFirstPaint final : public QObject {
public:
    explicit SymbolFirstPaint(QLabel* label) : QObject(label) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* label = static_cast<QLabel*>(watched);
            label->setProperty("symbolShown", true);
            drawSymbol(label);
            label->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol"));
    label->setProperty("symbol", QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
    label->setProperty("symbolSize", size);
    label->setFixedSize(size, size);
    label->setAccessibleName(QString());
    new SymbolFirstPaint(label);
    return label;
}

void scaleSymbols(QWidget* widget, const LivePreferences& preferences)
{
    for (QLabel* label : widget->findChildren<QLabel*>(QStringLiteral("symbol"))) {
        followUIScale(label, preferences, [label](double scale) {
            const int size = scaledMetric(label->property("symbolSize").toInt(), scale);
            label->setFixedSize(size, size);
            drawSymbol(label);
        });
    }
}

} // namespace kestrova::app
