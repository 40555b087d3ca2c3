#include "Kestrova/kit/qt_folder_chooser.h"

#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/path_text.h"
#include "Kestrova/kit/ui_string.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace kestrova::app {

namespace {

QFileDialog* makePanel(QWidget* parent, const QString& message, const std::optional<std::filesystem::path>& startFolder)
{
    auto* panel = new QFileDialog(parent);
    panel->setObjectName(QStringLiteral("folderChooser"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, uiString(kChooseFolderTitle));
    panel->setWindowTitle(message);
    if (startFolder)
        panel->setDirectory(pathText(*startFolder));
    else
        panel->setDirectory(QDir::homePath());
    if (!message.isEmpty()) {
        auto* label = new QLabel(message, panel);
        label->setObjectName(QStringLiteral("folderChooserMessage"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return panel;
}

} // namespace

void QtFolderChooser::chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& startFolder,
                                   Done done)
{
    m_presenter.present(
        m_window ? m_window() : nullptr,
        [message = QString::fromStdString(message), startFolder](QWidget* window) {
            return makePanel(window, message, startFolder);
        },
        [done = std::move(done)](QDialog* dialog, int result) {
            std::optional<std::filesystem::path> folder;
            auto* panel = qobject_cast<QFileDialog*>(dialog);
            if (panel && result == QDialog::Accepted && panel->selectedFiles().size() == 1)
                folder = textPath(panel->selectedFiles().front());
            if (done)
                done(std::move(folder));
        });
}

} // namespace kestrova::app
