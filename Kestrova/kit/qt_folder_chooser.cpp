#include "Kestrova/kit/qt_folder_chooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QUrl>

#include <memory>

namespace kestrova::app {

void QtFolderChooser::chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& startFolder,
                                   Done done)
{
    auto* dialog = new QFileDialog(m_parent.data());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setWindowTitle(QString::fromStdString(message));
    if (startFolder)
        dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(startFolder->string())));
    else
        dialog->setDirectory(QDir::homePath());
    if (m_parent)
        dialog->setWindowModality(Qt::WindowModal);

    // finished comes once for every way the dialog closes; the selection is read then.
    auto callback = std::make_shared<Done>(std::move(done));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, callback](int result) {
        std::optional<std::filesystem::path> folder;
        if (result == QDialog::Accepted) {
            const QList<QUrl> urls = dialog->selectedUrls();
            if (urls.size() == 1 && urls.front().isLocalFile())
                folder = std::filesystem::path(QFile::encodeName(urls.front().toLocalFile()).toStdString());
        }
        if (*callback)
            (*callback)(std::move(folder));
    });
    dialog->open();
}

} // namespace kestrova::app
