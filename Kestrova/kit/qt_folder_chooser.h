// The application's one folder panel: the desktop's own chooser where its portal answers, else
// Qt's own file dialog, shown through the presenter (see file_panel.h).
#pragma once

#include "Kestrova/kit/folder_chooser.h"

#include <functional>

class QWidget;

namespace kestrova::app {

class ModalPresenter;

// GUI thread only. The button reads "Choose" and the message titles the panel and sits under
// its list.
class QtFolderChooser final : public FolderChooser {
public:
    // `window` is asked, when a panel is requested, for the window it is modal over; none (or
    // no function) makes it application-modal.
    explicit QtFolderChooser(ModalPresenter& presenter, std::function<QWidget*()> window = {})
        : m_presenter(presenter), m_window(std::move(window))
    {
    }

    void chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& startFolder,
                      Done done) override;

private:
    ModalPresenter& m_presenter;
    std::function<QWidget*()> m_window;
};

} // namespace kestrova::app
