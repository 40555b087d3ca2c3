// What a file or folder panel asks for, whichever chooser shows it: the desktop's own through
// its portal, or Qt's panel where no portal answers.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace kestrova::app {

struct FilePanelRequest {
    enum class Kind { openFiles, openFolder, saveFile };
    Kind kind = Kind::openFiles;
    QString title;
    QString acceptLabel; // empty: the chooser's own
    bool multiple = false; // openFiles only
    QString filterName; // empty: every file is offered
    QStringList patterns; // "*.mp4", …; a name matches in any case
    // Where the panel opens; none: the desktop's chooser picks, Qt's panel opens in the home folder.
    std::optional<std::filesystem::path> folder;
    QString proposedName; // saveFile: the name offered
    QString qtObjectName; // Qt's panel: its object name (tests and screenshots find it)
    QString qtNote; // Qt's panel: a line under its list (the desktop's chooser shows the title)
    bool operator==(const FilePanelRequest&) const = default;
};

} // namespace kestrova::app
