// The file picker as the desktop's own chooser where its portal answers, else Qt's own file
// dialog, shown through the presenter (see kit/file_panel.h). Saving over an existing file is
// asked about in an alert through the same presenter once the panel has closed, whichever
// chooser showed it.
#pragma once

#include "Kestrova/trim/file_picker.h"

#include <functional>

class QWidget;

namespace kestrova::app {

class ModalPresenter;

// GUI thread only.
class QtFilePicker final : public FilePicker {
public:
    // `window` is asked, when a panel is requested, for the window it is modal over; none (or
    // no function) makes it application-modal.
    explicit QtFilePicker(ModalPresenter& presenter, std::function<QWidget*()> window = {})
        : m_presenter(presenter), m_window(std::move(window))
    {
    }

    void chooseFile(const FilePickerRequest& request, Done done) override;
    void chooseSaveFile(const FilePickerRequest& request, Done done) override;

private:
    ModalPresenter& m_presenter;
    std::function<QWidget*()> m_window;
};

} // namespace kestrova::app
