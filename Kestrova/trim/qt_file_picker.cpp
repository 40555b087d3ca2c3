#include "Kestrova/trim/qt_file_picker.h"

#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/path_text.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace kestrova::app {

namespace {

QFileDialog* makePanel(QWidget* parent, const FilePickerRequest& request, bool saving)
{
    auto* panel = new QFileDialog(parent);
    panel->setObjectName(saving ? QStringLiteral("saveFilePicker") : QStringLiteral("filePicker"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's own question before replacing a file runs a nested loop; the clip-list writer
    // replaces a file in one step, so nothing is half-lost when the user meant it.
    panel->setOption(QFileDialog::DontConfirmOverwrite, saving);
    panel->setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    panel->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    panel->setWindowTitle(QString::fromStdString(request.title));
    QStringList patterns;
    for (const auto& pattern : request.patterns)
        patterns << QString::fromStdString(pattern);
    panel->setNameFilter(QString::fromStdString(request.filterName) + QStringLiteral(" (")
                         + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
    if (request.proposed.empty()) {
        panel->setDirectory(QDir::homePath());
    } else if (saving) {
        panel->setDirectory(pathText(request.proposed.parent_path()));
        panel->selectFile(pathText(request.proposed.filename()));
    } else {
        panel->setDirectory(pathText(request.proposed));
    }
    return panel;
}

} // namespace

void QtFilePicker::chooseFile(const FilePickerRequest& request, Done done)
{
    run(request, false, std::move(done));
}

void QtFilePicker::chooseSaveFile(const FilePickerRequest& request, Done done)
{
    run(request, true, std::move(done));
}

void QtFilePicker::run(const FilePickerRequest& request, bool saving, Done done)
{
    m_presenter.present(
        m_window ? m_window() : nullptr,
        [request, saving](QWidget* window) { return makePanel(window, request, saving); },
        [done = std::move(done)](QDialog* dialog, int result) {
            std::optional<std::filesystem::path> file;
            auto* panel = qobject_cast<QFileDialog*>(dialog);
            if (panel && result == QDialog::Accepted && panel->selectedFiles().size() == 1)
                file = textPath(panel->selectedFiles().front());
            if (done)
                done(std::move(file));
        });
}

} // namespace kestrova::app
