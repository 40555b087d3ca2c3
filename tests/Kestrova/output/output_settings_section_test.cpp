// The Output settings section: what it shows for each state of the output folder, what it
// stores, and screenshots of the warning states under <build>/artifacts/.
#include "Kestrova/queue/output_settings_section.h"

#include "Kestrova/queue/output_destination.h"

#include "tests/Kestrova/output/output_test_support.h"
#include "tests/support/screen_reader_actions.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using Availability = OutputAvailabilityModel::Availability;

// The three messages are compared whole against label text, and kBookmarkFailed also against
// bookmarkError(), so any change to the section's wording must be made here as well.
const QString kNoFolder = QStringLiteral("No folder chosen — pick one, or conversions will fail.");
const QString kNotAvailable =
    QStringLiteral("Not available right now — conversions to it will fail until it’s back.");
const QString kBookmarkFailed =
    QStringLiteral("Couldn’t save that folder choice — the previous folder is still in use.");

// Each test gets a fresh temp folder, preferences store, waiting executor and scripted folder
// panel; nothing is shared between tests.
class OutputSettingsSectionTest : public ::testing::Test {
protected:
    // The preferences live inside dir, which is declared first and so is built before SetUp and
    // destroyed after the store. A test can reset chooser after SetUp to give the section no
    // panel.
    void SetUp() override
    {
        preferences = test::makePreferences(dir);
        chooser = std::make_shared<test::FakeFolderChooser>();
    }

    // Shows the section as the settings window does and waits until its first check is done.
    std::unique_ptr<OutputSettingsSection> showSection()
    {
        // Services is built from the fixture's pointers at this moment, so a chooser reset before
        // showSection reaches the section as a null panel.
        auto section = std::make_unique<OutputSettingsSection>(
            OutputSettingsSection::Services{preferences, executor, chooser});
        // 460 is the width saveScreenshot lays the section out at too, so screenshots and checks
        // see the same layout.
        section->resize(460, section->sizeHint().height());
        section->show();
        // Tests start from a finished check rather than the Checking… state the section shows
        // first.
        settle(*section);
        return section;
    }

    // Runs the section's posted work on this thread until the availability model leaves checking,
    // then lets Qt deliver queued events so the labels reflect the result.
    void settle(OutputSettingsSection& section)
    {
        // runUntil gives up after its 20-second default and returns false if the model is still
        // checking, which fails the assertion here.
        ASSERT_TRUE(executor->runUntil([&] {
            return section.availabilityModel().availability() != Availability::checking;
        }));
        QApplication::processEvents();
    }

    // Stores a folder the way a user choice would, but straight into preferences without the
    // section or the panel, so a test can set up a stored folder before showing the section;
    // callers create the folder first.
    void chooseFolder(const fs::path& folder)
    {
        auto bookmark = OutputDestination::defaultBookmarkData(folder);
        ASSERT_TRUE(bookmark.has_value());
        ASSERT_TRUE(OutputDestination::storeChosenFolder(*preferences, *bookmark, folder));
    }

    // A missing label is a non-fatal failure naming it, and nullptr comes back; shownLines skips a
    // null label.
    QLabel* label(OutputSettingsSection& section, const char* name)
    {
        auto* found = section.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The labels that are shown, by object name, with their texts.
    std::map<std::string, QString> shownLines(OutputSettingsSection& section)
    {
        // The labels are keyed by object name, so comparing with an expected map checks exactly
        // which lines are visible as well as their texts.
        std::map<std::string, QString> lines;
        for (const char* name : {"outputFolderPath", "outputFolderStatus", "outputFolderNotChosen", "outputFolderError"}) {
            // isVisibleTo(&section) follows the section's own show and hide calls on the label.
            // For the path label its tooltip is recorded, which the tests expect to hold the full
            // folder path.
            QLabel* l = label(section, name);
            if (l && l->isVisibleTo(&section))
                lines[name] = std::string_view(name) == "outputFolderPath" ? l->toolTip() : l->text();
        }
        return lines;
    }

    // The colour the section gave the label's text. Callers compare it by QColor::name(), the
    // #rrggbb form, so alpha is ignored.
    QColor textColor(OutputSettingsSection& section, const char* name)
    {
        return label(section, name)->palette().color(QPalette::WindowText);
    }

    void saveScreenshot(OutputSettingsSection& section, const std::string& name)
    {
        // KESTROVA_TEST_BINARY_DIR comes from the build; create_directories does nothing when the
        // folder already exists.
        const fs::path folder = fs::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
        fs::create_directories(folder);
        // The height the section needs at the settings window's width, as it would be laid out there.
        section.resize(460, section.hasHeightForWidth() ? section.heightForWidth(460) : section.sizeHint().height());
        // Lets the layout follow the resize before the section is rendered into the pixmap.
        QApplication::processEvents();
        const QPixmap shot = section.grab();
        ASSERT_FALSE(shot.isNull());
        // The PNG format is given explicitly rather than taken from the file name.
        ASSERT_TRUE(shot.save(QString::fromStdString((folder / name).string()), "PNG"));
    }

    test::TempDir dir;
    std::shared_ptr<presets::Preferences> preferences;
    std::shared_ptr<test::WaitingExecutor> executor = std::make_shared<test::WaitingExecutor>();
    std::shared_ptr<test::FakeFolderChooser> chooser;
};

TEST_F(OutputSettingsSectionTest, CustomFolderWithNothingStoredAsksForOne)
{
    // The mode is stored before the section is shown so the section starts in Custom folder mode
    // with no bookmark or path.
    preferences->set(std::string(kOutputModeKey), "customFolder");
    auto section = showSection();

    // A single entry means the path, status and error lines are all hidden and only the not-chosen
    // warning is shown.
    EXPECT_EQ(shownLines(*section), (std::map<std::string, QString>{{"outputFolderNotChosen", kNoFolder}}));
    // The orange warning colour that the missing-folder test also expects.
    EXPECT_EQ(textColor(*section, "outputFolderNotChosen").name(), QColor(0xE0, 0x7B, 0x00).name());
    EXPECT_TRUE(section->findChild<QPushButton*>("chooseFolderButton")->isVisibleTo(section.get()));
    // Shown beside Choose Folder…; without the sheet's services it is disabled and says why.
    auto* chooseComputer = section->findChild<QPushButton*>("chooseComputerButton");
    EXPECT_TRUE(chooseComputer->isVisibleTo(section.get()));
    // The Services here carry only preferences, executor and folder panel, so the other-computer
    // button is shown but disabled with a tooltip explaining why.
    EXPECT_FALSE(chooseComputer->isEnabled());
    EXPECT_EQ(chooseComputer->toolTip(),
              QStringLiteral("Saving to another computer needs the system’s network services, which this build "
                             "doesn’t reach."));
    saveScreenshot(*section, "output_settings_no_folder.png");
}

// A folder that is gone, or a plain file left at its path: the path with the orange line.
TEST_F(OutputSettingsSectionTest, StoredFolderThatIsNotThereShowsTheWarning)
{
    struct Case {
        const char* name;
        const char* screenshot;
        // True writes a regular file where the directory was, so the stored path exists but is not
        // a folder.
        bool leaveFile;
    };
    const Case cases[] = {
        {"folder removed", "output_settings_missing_folder.png", false},
        {"a plain file at the folder's path", "output_settings_file_at_folder_path.png", true},
    };
    // Both cases use the same Exports path. The fs::remove at the end clears a leftover file so
    // the next case's create_directory succeeds; it returns false without throwing when nothing is
    // there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / "Exports";
        // The folder must exist while its bookmark is made; it is removed only after the bookmark
        // and mode are stored.
        fs::create_directory(folder);
        chooseFolder(folder);
        preferences->set(std::string(kOutputModeKey), "customFolder");
        fs::remove(folder);
        if (c.leaveFile)
            test::writeFile(folder, "not a folder");

        auto section = showSection();
        // A removed directory and a plain file at its path both count as missing.
        EXPECT_EQ(section->availabilityModel().availability(), Availability::missing);
        EXPECT_EQ(shownLines(*section), (std::map<std::string, QString>{
                                            {"outputFolderPath", QString::fromStdString(folder.string())},
                                            {"outputFolderStatus", kNotAvailable}}));
        EXPECT_EQ(textColor(*section, "outputFolderStatus").name(), QColor(0xE0, 0x7B, 0x00).name());
        // The warning does not clear the stored choice; the path is still what was chosen.
        EXPECT_EQ(preferences->stringValue(kOutputFolderPathKey), folder.string()) << "the stored folder is kept";
        saveScreenshot(*section, c.screenshot);
        fs::remove(folder);
    }
}

TEST_F(OutputSettingsSectionTest, ChosenFolderIsStoredAndCheckedAtOnce)
{
    preferences->set(std::string(kOutputModeKey), "customFolder");
    auto section = showSection();
    const fs::path folder = dir / "Chosen";
    fs::create_directory(folder);

    // The click only records a request; nothing is stored until the test answers it.
    section->findChild<QPushButton*>("chooseFolderButton")->click();
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].message, "Choose a folder for converted videos");
    // answer calls the panel's completion right away on this thread, so the choice is stored
    // before the executor runs anything.
    chooser->answer(folder);

    // The availability check is posted to the executor and has not run yet, so the status line
    // still reads Checking….
    EXPECT_EQ(shownLines(*section), (std::map<std::string, QString>{
                                        {"outputFolderPath", QString::fromStdString(folder.string())},
                                        {"outputFolderStatus", QStringLiteral("Checking…")}}));
    EXPECT_EQ(preferences->stringValue(kOutputFolderPathKey), folder.string());
    auto stored = preferences->dataValue(kOutputFolderBookmarkKey);
    ASSERT_TRUE(stored.has_value());
    // The stored bookmark resolves back to the chosen folder.
    EXPECT_EQ(resolveFolderBookmark(*stored), (FolderBookmarkResolution{folder, false}));

    settle(*section);
    EXPECT_EQ(section->availabilityModel().availability(), Availability::present);
    // Once the folder is found present, only the path line remains.
    EXPECT_EQ(shownLines(*section),
              (std::map<std::string, QString>{{"outputFolderPath", QString::fromStdString(folder.string())}}));

    // Cancelling the panel changes nothing.
    section->chooseFolder();
    // The first request was removed by answer, so exactly one is pending, and it is the new one.
    ASSERT_EQ(chooser->requests.size(), 1u);
    // The panel opens at the folder that is currently stored.
    EXPECT_EQ(chooser->requests[0].startFolder, folder);
    chooser->answer(std::nullopt);
    // drain runs any work posted by the cancel without waiting, so a re-check or store it
    // triggered would show in the checks below.
    executor->drain();
    EXPECT_EQ(preferences->stringValue(kOutputFolderPathKey), folder.string());
    EXPECT_EQ(section->availabilityModel().availability(), Availability::present);

    // A share mounted from another computer is stored the same way; the mode stays.
    const fs::path share = dir / "Share";
    fs::create_directory(share);
    // The share goes through the same storing path as a panel choice, without asking the panel.
    section->useMountedShare(share);
    EXPECT_EQ(preferences->stringValue(kOutputFolderPathKey), share.string());
    EXPECT_EQ(preferences->stringValue(kOutputModeKey), "customFolder");
    settle(*section);
    // After the check, the model shows the share's path.
    EXPECT_EQ(section->availabilityModel().displayedPath(), share.string());
}

TEST_F(OutputSettingsSectionTest, WithoutAFolderPanelChooseFolderIsDisabled)
{
    preferences->set(std::string(kOutputModeKey), "customFolder");
    // The chooser is dropped before showSection, so the section is built with a null panel.
    chooser.reset();
    auto section = showSection();
    EXPECT_FALSE(section->findChild<QPushButton*>("chooseFolderButton")->isEnabled());
    // Calling chooseFolder directly with no panel stores nothing and does not crash.
    section->chooseFolder();
    EXPECT_EQ(preferences->stringValue(kOutputFolderPathKey), std::nullopt);
}

// The chosen folder vanished before its bookmark could be made: the previous folder stays
// stored and shown, with the red line until the section next comes on screen.
TEST_F(OutputSettingsSectionTest, FolderWhoseBookmarkCannotBeMadeKeepsThePreviousOne)
{
    const fs::path previous = dir / "Previous";
    fs::create_directory(previous);
    chooseFolder(previous);
    preferences->set(std::string(kOutputModeKey), "customFolder");
    // The raw stored value is kept so the check below proves the bookmark bytes did not change.
    const auto bookmarkBefore = preferences->value(kOutputFolderBookmarkKey);
    auto section = showSection();

    section->chooseFolder();
    // The answered folder was never created, so no bookmark can be made for it.
    chooser->answer(dir / "Vanished");
    // The error is set as soon as the answer arrives, before any executor work runs.
    EXPECT_EQ(section->bookmarkError(), kBookmarkFailed.toStdString());
    EXPECT_EQ(preferences->value(kOutputFolderBookmarkKey), bookmarkBefore);
    EXPECT_EQ(preferences->stringValue(kOutputFolderPathKey), previous.string());
    settle(*section);
    // The path line shows the previous folder and the error line replaces the status line.
    EXPECT_EQ(shownLines(*section), (std::map<std::string, QString>{
                                        {"outputFolderPath", QString::fromStdString(previous.string())},
                                        {"outputFolderError", kBookmarkFailed}}));
    // The red error colour, distinct from the orange used for warnings.
    EXPECT_EQ(textColor(*section, "outputFolderError").name(), QColor(0xD7, 0x26, 0x1E).name());
    saveScreenshot(*section, "output_settings_bookmark_failed.png");

    // Hiding and showing the section again clears the bookmark error, and settle runs whatever the
    // new showing posted.
    section->hide();
    section->show();
    settle(*section);
    EXPECT_EQ(section->bookmarkError(), std::nullopt);
    EXPECT_FALSE(label(*section, "outputFolderError")->isVisibleTo(section.get()));
}

TEST_F(OutputSettingsSectionTest, ModePickerWritesTheModeAndOnlyCustomFolderShowsTheFolder)
{
    // An unknown stored mode shows as the default and is kept until the user picks one.
    preferences->set(std::string(kOutputModeKey), "elsewhere");
    // The radio buttons are named "outputMode_" followed by the stored mode string.
    auto section = showSection();
    auto radio = [&](const char* raw) {
        return section->findChild<QRadioButton*>(QStringLiteral("outputMode_") + QString::fromLatin1(raw));
    };
    // An unrecognised stored mode shows as Same folder but is left unchanged in preferences.
    EXPECT_TRUE(radio("sameFolder")->isChecked());
    EXPECT_EQ(preferences->stringValue(kOutputModeKey), "elsewhere");

    const QString help = label(*section, "outputHelp")->text();
    EXPECT_TRUE(help.startsWith(QStringLiteral("Files from subfolders are saved together")));
    // The order matters: customFolder comes first, so its folder request stays unanswered while
    // the other two modes are clicked.
    for (const char* raw : {"customFolder", "askEachTime", "sameFolder"}) {
        SCOPED_TRACE(raw);
        radio(raw)->click();
        // Each click writes the mode's raw string at once.
        EXPECT_EQ(preferences->stringValue(kOutputModeKey), raw);
        const bool custom = std::string_view(raw) == "customFolder";
        // Only Custom folder shows the Choose Folder… button; the help line stays visible in every
        // mode.
        EXPECT_EQ(section->findChild<QPushButton*>("chooseFolderButton")->isVisibleTo(section.get()), custom);
        EXPECT_TRUE(label(*section, "outputHelp")->isVisibleTo(section.get()));
        settle(*section);
    }
    // Only the switch into "Custom folder…" asked for a folder; cancelling it keeps the mode.
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests.front().message, "Choose a folder for converted videos");
    chooser->answer(std::nullopt);
    // Switching back into Custom folder from Same folder asks again, so the count returns to one
    // after the earlier cancel.
    radio("customFolder")->click();
    ASSERT_EQ(chooser->requests.size(), 1u);
    chooser->answer(std::nullopt);
    // Cancelling the panel keeps the new mode, and since no folder is stored, the not-chosen
    // warning appears.
    EXPECT_EQ(preferences->stringValue(kOutputModeKey), "customFolder");
    EXPECT_TRUE(label(*section, "outputFolderNotChosen")->isVisibleTo(section.get()));
    // This button is already checked, so clicking it again raises no new request.
    radio("customFolder")->click();
    EXPECT_TRUE(chooser->requests.empty()) << "clicking the chosen mode again asks nothing";
}

// A screen reader's Toggle (Qt's action for a radio button) chooses a mode as a click does: the
// mode is stored, and the switch into "Custom folder…" asks for the folder.
TEST_F(OutputSettingsSectionTest, AScreenReadersToggleChoosesTheModeAsAClickDoes)
{
    // No mode is stored, so the section starts at its default.
    auto section = showSection();
    for (const char* raw : {"askEachTime", "customFolder", "sameFolder"}) {
        SCOPED_TRACE(raw);
        auto* radio = section->findChild<QRadioButton*>(QStringLiteral("outputMode_") + QString::fromLatin1(raw));
        ASSERT_NE(radio, nullptr);
        // Performs the accessibility action through Qt's accessible interface, the way a screen
        // reader would, rather than by clicking.
        ASSERT_TRUE(test::doScreenReaderAction(QAccessible::queryAccessibleInterface(radio),
                                               QAccessibleActionInterface::toggleAction()))
            << "no Toggle";
        // The action may take effect through the event loop, so the stored mode is polled for up
        // to 5000 ms.
        EXPECT_TRUE(QTest::qWaitFor([&] { return preferences->stringValue(kOutputModeKey) == raw; }, 5000))
            << "stored: " << preferences->stringValue(kOutputModeKey).value_or("nothing");
        EXPECT_TRUE(radio->isChecked());
        EXPECT_EQ(section->findChild<QPushButton*>("chooseFolderButton")->isVisibleTo(section.get()),
                  std::string_view(raw) == "customFolder");
        settle(*section);
    }
    // Only the step into customFolder asked for a folder; the pending request is cancelled here.
    ASSERT_EQ(chooser->requests.size(), 1u) << "Custom folder\u2026 asks for the folder";
    chooser->answer(std::nullopt);
}

} // namespace
} // namespace kestrova::app
