// The application's style at the interface scale: check and radio indicators, the icons of
// buttons, lists and alerts, the padding inside buttons, scroll bars, and the arrows drawn at
// icon size grow with the text beside them.
#pragma once

#include <QProxyStyle>

namespace kestrova::app {

class LivePreferences;

// GUI thread. Widgets that set an icon size of their own keep it.
class ScaledStyle final : public QProxyStyle {
    Q_OBJECT
public:
    explicit ScaledStyle(double scale);

    double scale() const { return m_scale; }
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    // Arrows (disclosure triangles) are drawn at the scale: some styles give them a fixed size
    // whatever room they get.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    // Popup menus are windows of their own and take no font from the control that opens them:
    // those that set none of their own get the text size here, again after each change of it.
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    // The alerts' symbols also come in the scale's larger pictures: the style's own often stop
    // at 32 px, and a QIcon never draws larger than its largest picture.
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Makes the application's style a ScaledStyle at the current scale, and sets it again after
    // every change of the scale for as long as `context` lives: a new style makes every widget
    // measure itself again.
    static void follow(QObject* context, const LivePreferences& preferences);

private:
    double m_scale = 1.0;
};

} // namespace kestrova::app
