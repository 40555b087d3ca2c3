// The Qt folder panel opens through the presenter without a nested event loop and answers
// through its callback.
#include "Kestrova/kit/qt_folder_chooser.h"

#include "Kestrova/kit/modal_presenter.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTest>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Scans the application's windows for the first visible folder dialog and returns null while none
// is on screen, so qWaitFor can poll it.
QFileDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

TEST(QtFolderChooser, AnswersWithTheChosenFolderOrNone)
{
    test::TempDir dir;
    fs::create_directory(dir / "Start");
    // The body runs twice, once accepting and once cancelling, each time with a fresh window,
    // presenter and chooser.
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "chosen" : "cancelled");
        QWidget window;
        window.show();
        ModalPresenter presenter;
        // The second argument supplies the window the panel attaches to; the panel is expected to
        // be window-modal on it.
        QtFolderChooser chooser(presenter, [&window] { return &window; });
        int answers = 0;
        std::optional<fs::path> answer;
        chooser.chooseFolder("Choose a folder for converted videos", dir / "Start",
                             [&](std::optional<fs::path> folder) {
                                 ++answers;
                                 answer = std::move(folder);
                             });
        // chooseFolder returned at once; the panel opens once the window is on screen and
        // nothing was answered yet.
        EXPECT_EQ(answers, 0);
        // The panel opens later from the event loop, not inside chooseFolder, so the test waits up
        // to 5000 ms for it to appear.
        ASSERT_TRUE(QTest::qWaitFor([] { return openDialog() != nullptr; }, 5000));
        QFileDialog* dialog = openDialog();
        EXPECT_EQ(answers, 0);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose a folder for converted videos"));
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        // The panel starts in the folder passed to chooseFolder.
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (dir / "Start").string());

        if (accept)
            static_cast<QDialog*>(dialog)->accept(); // the OK button's path
        else
            dialog->reject();
        // Lets the queued answer arrive; each request must answer exactly once.
        QApplication::processEvents();
        EXPECT_EQ(answers, 1);
        // With nothing else selected, accepting answers with the start folder, and cancelling
        // answers nullopt.
        EXPECT_EQ(answer, accept ? std::optional(dir / "Start") : std::nullopt);
    }
}

} // namespace
} // namespace kestrova::app
