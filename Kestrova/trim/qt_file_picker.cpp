#include "Kestrova/trim/qt_file_picker.h"

#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/path_text.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace kestrova::app {

namespace {

QFileDialog* makePanel(QWidget* parent, const FilePickerRequest& request)
{
    auto* panel = new QFileDialog(parent);
    panel->setObjectName(QStringLiteral("filePicker"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowTitle(QString::fromStdString(request.title));
    panel->setDirectory(QDir::homePath());
    QStringList patterns;
    for (const auto& pattern : request.patterns)
        patterns << QString::fromStdString(pattern);
    panel->setNameFilter(QString::fromStdString(request.filterName) + QStringLiteral(" (")
                         + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
    return panel;
}

} // namespace

void QtFilePicker::chooseFile(const FilePickerRequest& request, Done done)
{
    m_presenter.present(
        m_window ? m_window() : nullptr, [request](QWidget* window) { return makePanel(window, request); },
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
