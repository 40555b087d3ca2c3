// The save panel meeting a file that is already there, driven with keys and clicks on Qt's own
// panel: the question after the panel, Cancel as its default and back to the panel, and a
// replacement that swaps the file in one step; the clip list saved through it by the editor; and
// the same question after the desktop's own chooser (a stand-in portal on a private bus).
#include "Kestrova/kit/file_chooser_portal.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/trim/qt_file_picker.h"
#include "Kestrova/trim/trim_editor.h"

#include "converter_engine/clip_list_file.h"
#include "tests/Kestrova/trim/trim_editor_fixture.h"
#include "tests/support/artifacts.h"
#include "tests/support/file_chooser_stand_in.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QByteArray>
#include <QDBusConnection>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <set>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace fakes;

const QString kNotesQuestion = QStringLiteral("\u201Cnotes.txt\u201D already exists. Replace it?");
// Content that every cancelled or refused save must leave untouched.
constexpr const char* kNotes = "precious notes";

// The names directly in a folder, used to spot a temporary file left behind by a replacement.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class SavePanelReplace : public ::testing::Test {
protected:
    // Writes the source and the existing notes file, and shows the window that parents every
    // dialog. EXPECT is used because ASSERT cannot end a constructor.
    SavePanelReplace()
    {
        test::writeFile(source, "the video");
        test::writeFile(notes, kNotes);
        window->resize(700, 500);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Polls the presenter's current dialog for up to 5 s. Yields nullptr if the current dialog is
    // not a QFileDialog.
    QFileDialog* shownPanel()
    {
        QFileDialog* panel = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                panel = qobject_cast<QFileDialog*>(presenter.currentDialog());
                return panel && panel->isVisible();
            },
            5000));
        return panel;
    }

    // Also waits for the box to be exposed, with a zero timeout on each poll, so later key clicks
    // reach a mapped window.
    QMessageBox* shownQuestion()
    {
        QMessageBox* box = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                box = qobject_cast<QMessageBox*>(presenter.currentDialog());
                return box && box->isVisible() && QTest::qWaitForWindowExposed(box, 0);
            },
            5000));
        return box;
    }

    // Finds the name field by its object name "fileNameEdit". A null panel yields null.
    static QLineEdit* nameField(QFileDialog* panel)
    {
        return panel ? panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    }

    // Replaces the proposed name by typing, as a user does, and presses Return.
    static void typeNameAndReturn(QFileDialog* panel, const QString& name)
    {
        QLineEdit* field = nameField(panel);
        ASSERT_NE(field, nullptr);
        // Ctrl+A selects the proposed name, so the typed name replaces it rather than being
        // appended.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Matches by visible text. Returns nullptr when no button has that text.
    static QAbstractButton* button(QMessageBox* box, const QString& title)
    {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == title)
                return b;
        return nullptr;
    }

    // Also checks that the notes file is unchanged, so asking the question writes nothing.
    void expectTheQuestion(QMessageBox* box)
    {
        EXPECT_EQ(box->text(), kNotesQuestion);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), window.get());
        QAbstractButton* cancel = button(box, QStringLiteral("Cancel"));
        ASSERT_NE(cancel, nullptr);
        ASSERT_NE(button(box, QStringLiteral("Replace")), nullptr);
        EXPECT_EQ(box->defaultButton(), cancel) << "Return must not replace";
        EXPECT_EQ(box->escapeButton(), cancel);
        EXPECT_EQ(test::readFile(notes), kNotes) << "nothing written while asking";
    }

    // Both conditions are needed: no dialog showing and none queued, so a dialog about to appear
    // still counts.
    bool noDialog() const { return presenter.currentDialog() == nullptr && presenter.pendingCount() == 0; }

    test::TempDir dir;
    const fs::path source = dir / "talk.mp4";
    const fs::path notes = dir / "notes.txt";
    // Held by pointer so that a test can destroy the window while its question is open.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ModalPresenter presenter;
    // Declared after window and presenter, so both exist when the picker is built. The lambda
    // lends the window as the parent for each dialog.
    QtFilePicker picker{presenter, [this] { return window.get(); }};
};

TEST_F(SavePanelReplace, ClipListOverAnUnrelatedFileAsksAndOnlyReplaceWritesIt)
{
    FakeAnnouncer announcer;
    RecordingDiagnostics diagnostics;
    auto request = requestFor(source);
    request.initialClips = {clip("0", "10", "Intro"), clip("20", "30", "Demo")};
    TrimEditor editor(request, engine::Tools{}, {}, TrimEditor::Services{picker, announcer, diagnostics, nullptr});
    // A 60 s duration makes both clips, 0–10 and 20–30, valid, so the clip list can be saved.
    editor.setDuration(60);
    ASSERT_TRUE(editor.canSaveClipList());
    // Counts clipsSave diagnostics, which must stay at zero until a save really happens.
    const auto saveEvents = [&] {
        return std::count_if(diagnostics.events.begin(), diagnostics.events.end(),
                             [](const TrimEditorEvent& e) { return e.operation == TrimDiagnosticsOperation::clipsSave; });
    };
    // A second name for the old file shows whether it was replaced or written over in place.
    fs::create_directory(dir / "keep");
    // If the file were written over in place, this second name would show the new content. A
    // replacement by a new file leaves it holding kNotes.
    fs::create_hard_link(notes, dir / "keep" / "notes.txt");

    // Return on the question is Cancel, back to the panel with the chosen name; the panel's
    // own Cancel then ends the save with nothing written and nothing said.
    editor.saveClipList();
    QFileDialog* panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    // The proposed name is the source's stem plus ".clips.json".
    EXPECT_EQ(nameField(panel)->text(), QStringLiteral("talk.clips.json"));
    typeNameAndReturn(panel, QStringLiteral("notes.txt"));
    QMessageBox* box = shownQuestion();
    ASSERT_NE(box, nullptr);
    expectTheQuestion(box);
    EXPECT_TRUE(box->grab().save(QString::fromStdString((test::artifacts() / "save-panel-replace-question.png").string())));
    // Return takes the default button, Cancel, which reopens the panel with the name and folder
    // just chosen.
    QTest::keyClick(box, Qt::Key_Return);
    panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(nameField(panel)->text(), QStringLiteral("notes.txt"));
    EXPECT_EQ(fs::path(panel->directory().absolutePath().toStdString()), dir.path());
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noDialog(); }, 5000));
    EXPECT_EQ(test::readFile(notes), kNotes);
    // A cancelled save sets no file message and logs no diagnostic.
    EXPECT_FALSE(editor.fileMessage());
    EXPECT_EQ(saveEvents(), 0);

    // Escape on the question is Cancel too; the second time round Replace is clicked.
    editor.saveClipList();
    typeNameAndReturn(shownPanel(), QStringLiteral("notes.txt"));
    box = shownQuestion();
    ASSERT_NE(box, nullptr);
    expectTheQuestion(box);
    QTest::keyClick(box, Qt::Key_Escape);
    panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(test::readFile(notes), kNotes);
    // Return in the name field submits "notes.txt" again, so the same question must come back.
    QTest::keyClick(nameField(panel), Qt::Key_Return);
    box = shownQuestion();
    ASSERT_NE(box, nullptr);
    expectTheQuestion(box);
    QTest::mouseClick(button(box, QStringLiteral("Replace")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noDialog() && editor.fileMessage(); }, 5000));
    EXPECT_EQ(editor.fileMessage(), "Clip list saved.");
    // Read back against the source, to check both clips and their names were saved.
    auto saved = engine::ClipListFile::read(notes, source);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[1].name, "Demo");
    EXPECT_EQ(test::readFile(dir / "keep" / "notes.txt"), kNotes) << "replaced by a new file, not written over";
    // The folder must hold exactly the source, the replaced notes and the keep folder.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"talk.mp4", "notes.txt", "keep"})) << "no temporary file left";
    EXPECT_EQ(saveEvents(), 1);

    // The source video is never replaced, whatever the answer.
    editor.saveClipList();
    // Even after Replace, the editor refuses to save over its own source and leaves the video
    // untouched.
    typeNameAndReturn(shownPanel(), QStringLiteral("talk.mp4"));
    box = shownQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("\u201Ctalk.mp4\u201D already exists. Replace it?"));
    QTest::mouseClick(button(box, QStringLiteral("Replace")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noDialog(); }, 5000));
    EXPECT_EQ(editor.fileMessage(), "Choose a different file. A clip list cannot replace its source video.");
    EXPECT_EQ(test::readFile(source), "the video");
}

TEST_F(SavePanelReplace, OnlyANameThatIsTakenIsAskedAboutAndEachPanelAnswersOnce)
{
    // A dangling link still takes the name, so choosing it must be asked about, like an existing
    // file.
    fs::create_symlink(dir / "nowhere", dir / "dangling.json");
    struct Case {
        const char* typed;
        bool asked;
    };
    for (const Case& c : {Case{"fresh.json", false}, Case{"notes.txt", true}, Case{"dangling.json", true}}) {
        SCOPED_TRACE(c.typed);
        int answers = 0;
        std::optional<fs::path> answer;
        // The proposed path is talk.clips.json. The callback counts its calls and keeps the last
        // answer.
        picker.chooseSaveFile({"Save clips", "JSON", {"*.json"}, dir / "talk.clips.json"},
                              [&](std::optional<fs::path> file) {
                                  ++answers;
                                  answer = std::move(file);
                              });
        typeNameAndReturn(shownPanel(), QString::fromUtf8(c.typed));
        if (c.asked) {
            QMessageBox* box = shownQuestion();
            ASSERT_NE(box, nullptr);
            // The callback must not run while the question is still open.
            EXPECT_EQ(answers, 0) << "no answer before the question is";
            QTest::mouseClick(button(box, QStringLiteral("Replace")), Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 5000));
        // Lets queued events run, so a second question, had one been scheduled, would now be
        // showing.
        QTest::qWait(0);
        EXPECT_TRUE(noDialog()) << "the question is not asked twice";
        EXPECT_EQ(answers, 1);
        // The answer is the typed name inside the panel's folder, whether or not a question was
        // asked.
        EXPECT_EQ(answer, std::optional(dir / c.typed));
    }
    EXPECT_EQ(test::readFile(notes), kNotes) << "the picker itself writes nothing";
}

TEST_F(SavePanelReplace, AQuestionGoneWithItsWindowAnswersNothing)
{
    int answers = 0;
    // Starts with a value, so a nullopt answer proves the callback ran and cleared it.
    std::optional<fs::path> answer = dir / "unset";
    picker.chooseSaveFile({"Save clips", "JSON", {"*.json"}, dir / "talk.clips.json"}, [&](std::optional<fs::path> file) {
        ++answers;
        answer = std::move(file);
    });
    typeNameAndReturn(shownPanel(), QStringLiteral("notes.txt"));
    ASSERT_NE(shownQuestion(), nullptr);
    // Destroying the parent window takes the question with it. The callback must then run once,
    // with no path.
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 5000));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(test::readFile(notes), kNotes);
}

// The desktop's chooser may ask about replacing a file itself; ours is asked all the same, and
// Cancel goes back to the desktop's chooser with the name and folder it gave.
TEST_F(SavePanelReplace, ANameTakenInTheDesktopsChooserIsStillAskedAbout)
{
    test::TempDir busFolder;
    test::FileChooserStandIn standIn(busFolder.path());
    ASSERT_TRUE(standIn.start()) << standIn.output();
    const QString connection = QStringLiteral("save-panel-portal");
    FileChooserPortal portal(QDBusConnection::connectToBus(QString::fromStdString(standIn.address()), connection),
                             FileChooserPortal::Options{});
    // Waits until the portal reports that it handles save requests before installing it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.answers(FilePanelRequest::Kind::saveFile) == true; }, 10000));
    FileChooserPortal::setApplicationPortal(&portal);
    const std::string notesURI =
        "file://" + QByteArray::fromStdString(notes.native()).toPercentEncoding("/").toStdString();
    // current_folder is compared as the hex of the folder path's bytes followed by a NUL.
    const std::string folderBytes = QByteArray::fromStdString(dir.path().native() + '\0').toHex().toStdString();

    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "cancelled");
        standIn.answer({{"response", 0}, {"uris", nlohmann::json::array({notesURI})}});
        int answers = 0;
        std::optional<fs::path> answer;
        picker.chooseSaveFile({"Save clips", "JSON", {"*.json"}, dir / "talk.clips.json"},
                              [&](std::optional<fs::path> file) {
                                  ++answers;
                                  answer = std::move(file);
                              });
        QMessageBox* box = shownQuestion();
        ASSERT_NE(box, nullptr) << standIn.output();
        expectTheQuestion(box);
        EXPECT_EQ(answers, 0);
        if (replace) {
            QTest::mouseClick(button(box, QStringLiteral("Replace")), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 5000));
            EXPECT_EQ(answer, std::optional(notes));
        } else {
            // Back to the chooser with what it gave; the user cancels it there.
            standIn.answer({{"response", 1}});
            QTest::keyClick(box, Qt::Key_Return);
            ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 10000)) << standIn.output();
            EXPECT_EQ(answer, std::nullopt);
            const auto asked = standIn.requests();
            ASSERT_GE(asked.size(), 2u);
            EXPECT_EQ(asked.back()["method"], "SaveFile");
            // The repeated request carries the chosen name and folder back to the desktop chooser.
            EXPECT_EQ(asked.back()["options"]["current_name"], "notes.txt");
            EXPECT_EQ(asked.back()["options"]["current_folder"], folderBytes);
        }
        EXPECT_EQ(answers, 1);
        EXPECT_TRUE(noDialog());
    }
    // The very first request proposed the default name, not notes.txt.
    EXPECT_EQ(standIn.requests().front()["options"]["current_name"], "talk.clips.json");
    EXPECT_EQ(test::readFile(notes), kNotes) << "the picker itself writes nothing";
    FileChooserPortal::setApplicationPortal(nullptr);
}

} // namespace
} // namespace kestrova::app
