/*
 * Turns a FilePickerRequest into a desktop file panel for opening or saving and reports the
 * outcome through done. In save mode, if something already exists at the chosen path, a Replace
 * alert comes first. openPanel and askBeforeReplacing call each other: Cancel in the alert reopens
 * the save panel on the same file, so this repeats until the user replaces, picks a free name or
 * dismisses. done gets a path only when exactly one was chosen, and std::nullopt otherwise.
 */
#include "Kestrova/trim/qt_file_picker.h"

#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/file_panel.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/trim_texts.h"

#include <QStringList>

#include <system_error>

namespace kestrova::app {

namespace {

enum class PanelMode { open, save };

using WindowFinder = std::function<QWidget*()>;

FilePanelRequest panelRequest(const FilePickerRequest& request, PanelMode mode)
{
    const bool saving = mode == PanelMode::save;
    FilePanelRequest panel;
    panel.kind = saving ? FilePanelRequest::Kind::saveFile : FilePanelRequest::Kind::openFiles;
    panel.title = QString::fromStdString(request.title);
    panel.filterName = QString::fromStdString(request.filterName);
    for (const auto& pattern : request.patterns)
        panel.patterns << QString::fromStdString(pattern);
    // For saving, the proposed path is split: /a/b/out.mp4 gives folder /a/b and name out.mp4. For
    // opening, the whole path is used as the folder.
    if (!request.proposed.empty()) {
        panel.folder = saving ? request.proposed.parent_path() : request.proposed;
        if (saving)
            panel.proposedName = pathText(request.proposed.filename());
    }
    panel.qtObjectName = saving ? QStringLiteral("saveFilePicker") : QStringLiteral("filePicker");
    return panel;
}

bool somethingIsAt(const std::filesystem::path& file)
{
    // With an error_code overload, a status that cannot be read counts as nothing being there, and
    // nothing is thrown.
    std::error_code error;
    // A link counts as what the user sees in the folder, even when it leads nowhere.
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

void openPanel(ModalPresenter& presenter, const WindowFinder& window, const FilePickerRequest& request, PanelMode mode,
               FilePicker::Done done);

// Cancel goes back to the panel in the chosen folder with the chosen name; only Replace answers
// with the file. An alert gone with its window answers as a cancelled panel.
void askBeforeReplacing(ModalPresenter& presenter, WindowFinder window, FilePickerRequest request,
                        std::filesystem::path file, FilePicker::Done done)
{
    AlertRequest question;
    question.title = uiString(kReplaceQuestionOpening) + pathText(file.filename()) + uiString(kReplaceQuestionEnding);
    // Cancel sits at kAlertFirstButtonResponse and Replace at the next response; defaultButton 0
    // makes Cancel the default.
    question.buttons = {uiString(kCancelTitle), uiString(kReplaceTitle)};
    question.style = AlertStyle::warning;
    question.defaultButton = 0;
    // An empty finder gives no parent window.
    QWidget* parent = window ? window() : nullptr;
    QtAlerts(presenter).showAlert(
        parent, question,
        [&presenter, window = std::move(window), request = std::move(request), file = std::move(file),
         done = std::move(done)](int response) mutable {
            // Any response other than the two buttons, such as the alert closing along with its
            // window, ends as std::nullopt.
            if (response == kAlertFirstButtonResponse + 1) {
                if (done)
                    done(std::move(file));
            } else if (response == kAlertFirstButtonResponse) {
                // The rejected file becomes the proposal, so the reopened panel starts in its
                // folder with its name.
                request.proposed = std::move(file);
                openPanel(presenter, window, request, PanelMode::save, std::move(done));
            } else if (done) {
                done(std::nullopt);
            }
        });
}

void openPanel(ModalPresenter& presenter, const WindowFinder& window, const FilePickerRequest& request, PanelMode mode,
               FilePicker::Done done)
{
    presentFilePanel(
        presenter, window ? window() : nullptr, panelRequest(request, mode),
        [&presenter, window, request, mode, done = std::move(done)](std::vector<std::filesystem::path> chosen) mutable {
            std::optional<std::filesystem::path> file;
            // An open panel can return several files; zero or several picks both yield no file.
            if (chosen.size() == 1)
                file = std::move(chosen.front());
            // The desktop's chooser may have asked already; the answer that counts is ours.
            if (file && mode == PanelMode::save && somethingIsAt(*file)) {
                // The answer is held back until the alert is settled, so done runs exactly once
                // along either path.
                askBeforeReplacing(presenter, std::move(window), std::move(request), std::move(*file), std::move(done));
                return;
            }
            if (done)
                done(std::move(file));
        });
}

} // namespace

void QtFilePicker::chooseFile(const FilePickerRequest& request, Done done)
{
    openPanel(m_presenter, m_window, request, PanelMode::open, std::move(done));
}

void QtFilePicker::chooseSaveFile(const FilePickerRequest& request, Done done)
{
    openPanel(m_presenter, m_window, request, PanelMode::save, std::move(done));
}

} // namespace kestrova::app
