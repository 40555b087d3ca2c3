// The chip-shaped button of the toolbar's menus (microphone, options): an icon and a title
// with a chevron, on a rounded fill; a click opens its menu. GUI thread.
#pragma once

#include "Kestrova/kit/accessible_buttons.h"

namespace kestrova::app {

class LivePreferences;

class RecordingMenuChip : public InstantMenuButton {
    Q_OBJECT
public:
    // Font 12 × the interface scale, margins 8 × scale beside and 3 × scale above and below.
    RecordingMenuChip(const LivePreferences& preferences, QWidget* parent = nullptr);

    void setChip(const QString& title, const QIcon& icon);

private:
    void applyScale(double scale);
};

} // namespace kestrova::app
