// The folder panel as a window-modal Qt file dialog, opened without a nested event loop.
#pragma once

#include "Kestrova/kit/folder_chooser.h"

#include <QPointer>
#include <QWidget>

namespace kestrova::app {

// GUI thread only.
class QtFolderChooser final : public FolderChooser {
public:
    // The panel is window-modal over `parent`'s window, or application-modal without one.
    explicit QtFolderChooser(QWidget* parent = nullptr) : m_parent(parent) {}

    void chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& startFolder,
                      Done done) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace kestrova::app
