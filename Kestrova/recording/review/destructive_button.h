// The destructive role of a button that discards a take: its title reads as a warning.
#pragma once

class QPushButton;

namespace kestrova::app {

// GUI thread.
void markDestructive(QPushButton* button);

} // namespace kestrova::app
