// The builders the Transcription pane's parts share: its labels and fonts at the interface scale,
// a control that is off saying why, and a field's text without its outer blanks. GUI thread.
#pragma once

#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"

#include <QLabel>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::transcription {

// Small builders for the form's texts, all at the interface scale.
class PaneTexts {
public:
    explicit PaneTexts(double scale) : m_scale(scale) {}

    QLabel* label(std::string_view text, double size, QWidget* parent, app::UiColor color = app::UiColor::primary,
                  bool wraps = true) const
    {
        auto* l = new QLabel(app::uiString(text), parent);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(wraps);
        l->setFont(app::scaledFont({.size = size}, m_scale));
        if (color != app::UiColor::primary)
            app::applyTextColor(l, color);
        return l;
    }
    QLabel* help(std::string_view text, QWidget* parent) const { return label(text, 10, parent, app::UiColor::secondary); }
    QFont font(double size, app::FontDesign design = app::FontDesign::standard) const
    {
        return app::scaledFont({.size = size, .design = design}, m_scale);
    }

private:
    double m_scale;
};

// A control that cannot act is off and says why, in its tooltip and to assistive technologies.
void enableOrSayWhy(QWidget* control, std::optional<std::string_view> reason);

// The text without the blanks before and after it.
std::string trimmed(std::string_view text);

} // namespace kestrova::transcription
