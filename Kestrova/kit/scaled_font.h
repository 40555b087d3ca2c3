// Fonts at the interface scale: a view names a base size at scale 1.0, a design and whether
// digits keep a fixed width; the scale always comes from the "uiScale" preference.
#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>

class QWidget;

namespace kestrova::app {

class LivePreferences;

enum class FontDesign { standard, monospaced };

struct ScaledFontSpec {
    double size = 13; // points at scale 1.0
    FontDesign design = FontDesign::standard;
    bool monospacedDigit = false;
    QFont::Weight weight = QFont::Normal; // a title's semibold; texts leave it
    bool operator==(const ScaledFontSpec&) const = default;
};

// GUI thread. The system font of the design at size × scale points; one point is one
// device-independent pixel, hence the 0.75 for Qt's 72-per-inch points at 96 dpi. Monospaced
// digits keep the interface font when its digits '0'-'9' already share one advance, else
// the system's fixed font is used.
QFont scaledFont(const ScaledFontSpec& spec, double scale);

// Whether every digit '0'-'9' has the same horizontal advance in the font.
bool digitsHaveEqualAdvance(const QFont& font);

// Gives a widget (and everything inside it that sets no font of its own) the scaled font,
// and gives it again whenever the scale changes. Owned by the widget; GUI thread only.
class ScaledFontModifier final : public QObject {
    Q_OBJECT
public:
    static ScaledFontModifier* apply(QWidget* target, const ScaledFontSpec& spec, const LivePreferences& preferences);

    const ScaledFontSpec& spec() const { return m_spec; }

private:
    ScaledFontModifier(QWidget* target, const ScaledFontSpec& spec, const LivePreferences& preferences);
    void refresh();

    QPointer<QWidget> m_target;
    ScaledFontSpec m_spec;
    const LivePreferences& m_preferences;
};

} // namespace kestrova::app
