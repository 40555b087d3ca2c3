/*
 * Opens Qt's non-native folder dialog through the modal presenter and turns its result into an
 * optional path for the caller. The presenter creates the dialog with the window it passes to the
 * factory, and the finish callback reads the selection. Only an accepted dialog with exactly one
 * selected entry yields a path; every other outcome passes nullopt.
 */
#include "Kestrova/kit/folder_panel.h"

#include "Kestrova/kit/modal_presenter.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace kestrova::app {

namespace {

QFileDialog* makePanel(QWidget* parent, const QString& message)
{
    auto* panel = new QFileDialog(parent);
    panel->setObjectName(QStringLiteral("folderChooser"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (!message.isEmpty()) {
        auto* label = new QLabel(message, panel);
        label->setObjectName(QStringLiteral("folderChooserMessage"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // The message gets a new row spanning every grid column only when the dialog's layout is a
        // QGridLayout; otherwise the label is left out of any layout.
        if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return panel;
}

} // namespace

void QtFolderPanel::chooseFolder(QWidget* parent, const QString& message, Choice onChoice)
{
    m_presenter.present(
        parent, [message](QWidget* window) { return makePanel(window, message); },
        [onChoice = std::move(onChoice)](QDialog* dialog, int result) {
            std::optional<std::filesystem::path> folder;
            auto* panel = qobject_cast<QFileDialog*>(dialog);
            if (panel && result == QDialog::Accepted && panel->selectedFiles().size() == 1) {
                // QFile::encodeName converts to the local file-name encoding, so the path holds
                // the bytes the file system uses rather than the display text.
                const QByteArray encoded = QFile::encodeName(panel->selectedFiles().front());
                folder = std::filesystem::path(encoded.toStdString());
            }
            if (onChoice)
                onChoice(std::move(folder));
        });
}

} // namespace kestrova::app
