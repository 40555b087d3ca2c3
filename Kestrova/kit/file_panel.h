// Every file and folder panel of the application: the desktop's own chooser through its portal
// when one answers, else Qt's own panel (never the platform's native one, which would run its
// own loop), both through the presenter.
#pragma once

#include "Kestrova/kit/file_panel_request.h"

#include <filesystem>
#include <functional>
#include <vector>

class QWidget;

namespace kestrova::app {

class ModalPresenter;

// The chosen files or folder; empty when the user cancelled or the panel went with its window.
using FilePanelDone = std::function<void(std::vector<std::filesystem::path> chosen)>;

// GUI thread; returns at once. `parent` as for ModalPresenter::present. The desktop's chooser
// is FileChooserPortal::applicationPortal(); when it fails (not when the user cancels), Qt's
// panel opens in its place. `done` runs once, later, on the GUI thread.
void presentFilePanel(ModalPresenter& presenter, QWidget* parent, FilePanelRequest request, FilePanelDone done);

} // namespace kestrova::app
