/*
 * Recolours a push button's title with the red interface colour resolved against its own palette,
 * and tags it with a "destructive" property.
 */
#include "Kestrova/recording/review/destructive_button.h"

#include "Kestrova/kit/ui_colors.h"

#include <QPushButton>

namespace kestrova::app {

void markDestructive(QPushButton* button)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, uiColor(UiColor::red, palette));
    button->setPalette(palette);
    button->setProperty("destructive", true);
}

} // namespace kestrova::app
