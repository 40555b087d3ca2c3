// When the desktop cannot open a web page, a folder or a file's place (no browser, no file
// manager), the user is told so and given the address or path to copy.
#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>

class QWidget;

namespace kestrova::app {

class Alerts;

// GUI thread. The alert shows the address (the path) as its last line; its first button puts
// it on the clipboard, the second closes it; then the control that had the keyboard when it came
// has it again. `parent` null: not tied to a window.
void tellCannotOpenPage(Alerts& alerts, QWidget* parent, const QUrl& page);
void tellCannotShowInFileManager(Alerts& alerts, QWidget* parent,
                                 const std::filesystem::path& place);

} // namespace kestrova::app
