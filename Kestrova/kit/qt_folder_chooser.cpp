/*
 * Turns a folder request into an open-folder file panel request. It then reduces the panel's list
 * of chosen paths to one optional folder for the caller.
 */
#include "Kestrova/kit/qt_folder_chooser.h"

#include "Kestrova/kit/file_panel.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/ui_string.h"

namespace kestrova::app {

void QtFolderChooser::chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& startFolder,
                                   Done done)
{
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::openFolder;
    request.title = QString::fromStdString(message);
    request.acceptLabel = uiString(kChooseFolderTitle);
    request.folder = startFolder;
    request.qtObjectName = QStringLiteral("folderChooser");
    request.qtNote = request.title;
    presentFilePanel(m_presenter, m_window ? m_window() : nullptr, std::move(request),
                     [done = std::move(done)](std::vector<std::filesystem::path> chosen) {
                         std::optional<std::filesystem::path> folder;
                         // Only exactly one chosen path counts as an answer; an empty list or more
                         // than one path yields nullopt.
                         if (chosen.size() == 1)
                             folder = std::move(chosen.front());
                         // done may be empty, and then the answer is dropped.
                         if (done)
                             done(std::move(folder));
                     });
}

} // namespace kestrova::app
