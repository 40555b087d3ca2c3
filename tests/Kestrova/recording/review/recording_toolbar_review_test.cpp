// The recording toolbar with the rows built here, over the fake session and a real queue: the
// saved take's review with its summary and path, the hand-off's notice and main window, Play,
// the notices and the guide in the toolbar, with screenshots.
#include "tests/Kestrova/queue/run_fixture.h"
#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/artifacts.h"

#include "Kestrova/recording/review/recording_preview_controller.h"
#include "Kestrova/recording/review/recording_review_parts.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/wrapping_path_text.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QGuiApplication>
#include <QTest>
#include <QToolButton>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// NoRevealer records each file it is asked to reveal and answers true to both calls, so the Reveal
// button can be checked by reading revealed without opening a file manager.
class NoRevealer final : public FileRevealer {
public:
    bool revealFile(const fs::path& file) override
    {
        revealed.push_back(file);
        return true;
    }
    bool openFolder(const fs::path&) override { return true; }
    // Files passed to revealFile, in call order; the Reveal check compares it with a vector
    // holding only the saved recording.
    std::vector<fs::path> revealed;
};

class RecordingToolbarReview : public fakes::RunFixture {
protected:
    // The destination is set before build(), then the recordings folder is made and a real clip is
    // written into it, so the hand-off in the first test has a file to add.
    RecordingToolbarReview()
    {
        generalDestination = OutputDestination::Resolution{OutputDestination::SameFolder{}};
        build(realTools());
        fs::create_directories(folder);
        // The clip is made once per fixture; tests that show another path leave this file
        // untouched.
        recording = test::makeClip(folder / "Recording 1.mp4", 2.0, true, 25, "320x240");
    }
    // make() can run more than once in a test: assigning the new toolbar destroys the previous
    // one, which the scale test relies on to build a fresh toolbar at each scale.
    void make()
    {
        RecordingToolbarParts parts;
        // The panelScreen lambda reads toolbar when it is called, not when it is built; toolbar is
        // only assigned by the next statement.
        addRecordingReviewParts(parts, {.preferences = &live,
                                        .preview = &preview,
                                        .revealer = &revealer,
                                        .clipboard = &clipboard,
                                        .panelScreen = [this]() -> const QScreen* { return toolbar->screen(); },
                                        .openMainWindow = [this] { ++mainWindowOpened; }});
        // The toolbar gets the fake session, the fixture's queue model and the same live
        // preferences as the parts; parts is moved in and is empty afterwards.
        toolbar = std::make_unique<RecordingToolbarView>(RecordingToolbarServices{
            .session = &session, .model = model.get(), .preferences = &live, .parts = std::move(parts)});
        toolbar->show();
        // The checks that follow need a mapped window, since isVisible and window activation
        // depend on it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar.get()));
    }
    // find() looks up a descendant of the toolbar by object name and returns null when no child
    // has that name and type.
    template <typename T>
    T* find(const char* name) const
    {
        return toolbar->findChild<T*>(QString::fromLatin1(name));
    }
    void screenshot(const std::string& name)
    {
        // Four rounds of processEvents let queued layout and paint work finish before the size is
        // fixed and the picture is taken.
        for (int pass = 0; pass < 4; ++pass)
            QApplication::processEvents();
        toolbar->adjustSize();
        // The picture goes under the artifacts folder; for example, "saved_review" is saved as
        // recording_toolbar_saved_review.png.
        toolbar->grab().save(QString::fromStdString((test::artifacts() / ("recording_toolbar_" + name + ".png")).string()));
    }

    presets::Preferences store{dir / "ui.json"};
    // Both the parts and the toolbar read these live preferences, so a uiScale set before make()
    // reaches the toolbar it builds.
    LivePreferences live{store};
    // Tests drive the toolbar by changing this fake's state with change(); the fake also records
    // what the toolbar asks of it, such as recovered.
    test::FakeRecordingSession session;
    RecordingPreviewController preview;
    NoRevealer revealer;
    QtClipboard clipboard;
    int mainWindowOpened = 0;
    fs::path folder = dir / "Kestrova Recordings";
    fs::path recording;
    // Declared last, so it is destroyed first, before the session, preview, revealer and clipboard
    // that its parts point to.
    std::unique_ptr<RecordingToolbarView> toolbar;
};

TEST_F(RecordingToolbarReview, SavedTakeIsReviewedAndHandedToTheQueueOnce)
{
    make();
    // One change sets the saved phase together with two unfinished takes and one cleanup
    // directory, and the view shows all of them at once.
    session.change([&](auto& s) {
        s.phase = RecordingPhase::saved;
        s.savedURL = recording;
        s.recoverySummary = "Recovered unfinished recording.";
        s.unfinishedTakes = {dir / "take-a", dir / "take-b"};
        s.cleanupDirectories = {dir / "take-c"};
    });
    ASSERT_TRUE(find<QWidget>("recording.saved")->isVisible());
    EXPECT_EQ(find<QLabel>("recording.saved.name")->text(), QStringLiteral("Recording 1.mp4"));
    EXPECT_TRUE(find<QLabel>("recording.recovery.summary")->isVisible());
    EXPECT_EQ(find<QLabel>("recording.recovery.summary")->accessibleName(), QStringLiteral("Recovery summary"));
    EXPECT_EQ(find<QLabel>("recording.recovery.summary")->text(), QStringLiteral("Recovered unfinished recording."));
    EXPECT_EQ(find<WrappingPathText>("recording.saved.path")->text().toStdString(), recording.string());
    // The 2 in the label is the size of unfinishedTakes set above.
    EXPECT_EQ(find<QToolButton>("recording.recovery.list")->text(), QStringLiteral("Unfinished recordings (2)"));
    EXPECT_TRUE(find<QWidget>("recording.cleanup.notice")->isVisible());
    screenshot("saved_review");

    // Add opens the main window once and puts one item in the queue, still waiting for a preset.
    QTest::mouseClick(find<QPushButton>("recording.add"), Qt::LeftButton);
    EXPECT_EQ(mainWindowOpened, 1);
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_TRUE(model->items().front().state.is<QueueItem::State::NeedsPreset>());
    QLabel* notice = find<QLabel>("recording.handoff.notice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Added to Kestrova for review. The original recording is kept."));
    // The hand-off keeps the original recording on disk.
    EXPECT_TRUE(fs::is_regular_file(recording));
    screenshot("handoff_notice");

    // A second time: the queue refuses the duplicate, no window opens.
    QTest::mouseClick(find<QPushButton>("recording.convert"), Qt::LeftButton);
    // Convert on the same file leaves the window count at 1 and the queue at one item.
    EXPECT_EQ(mainWindowOpened, 1);
    EXPECT_EQ(model->items().size(), 1u);
    EXPECT_FALSE(model->selectedActionID());
    // The same notice label now carries the failure; only its opening words are fixed here, and
    // the rest is the queue's reason.
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Could not add this recording. ")));

    // Reveal shows the file; another saved file drops the notice.
    QTest::mouseClick(find<QPushButton>("recording.reveal"), Qt::LeftButton);
    EXPECT_EQ(revealer.revealed, std::vector<fs::path>{recording});
    // Changing only savedURL to another file is enough to hide the hand-off notice.
    session.change([&](auto& s) { s.savedURL = dir / "other.mp4"; });
    EXPECT_FALSE(notice->isVisible());
}

// A folder name of 95 letters has no place to break: the saved take's path breaks inside it, so
// all of it shows inside the toolbar at both scales, a screen reader reads it whole and the
// keyboard copies it whole.
TEST_F(RecordingToolbarReview, AFolderNameWithNoBreakShowsWholeInTheSavedTake)
{
    std::string name;
    // The letters run a to z three times, 78 letters, then a to q for the last 17, making 95 with
    // no space, dash or dot to break at.
    for (int i = 0; i < 95; ++i)
        name += static_cast<char>('a' + i % 26);
    const fs::path saved = dir / "Screen casts" / name / "Recording 1.mp4";
    // Each pass sets uiScale first and then calls make(), so the toolbar under test is rebuilt at
    // that scale.
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(live.set("uiScale", scale));
        make();
        session.change([&](auto& s) {
            s.phase = RecordingPhase::saved;
            s.savedURL = saved;
        });
        screenshot(scale == 1.0 ? "saved_95_letter_folder_1.0" : "saved_95_letter_folder_2.0");
        auto* path = find<QWidget>("recording.saved.path");
        ASSERT_TRUE(path && path->isVisible());
        // Not narrower than its own minimum size hint, so no part of the 95-letter word is clipped
        // sideways.
        EXPECT_GE(path->width(), path->minimumSizeHint().width()) << "the path is cut off";
        // At least as tall as heightForWidth at its current width, so every wrapped line fits.
        EXPECT_GE(path->height(), path->heightForWidth(path->width())) << "the path is cut short";
        // The path's rectangle is mapped into toolbar coordinates so it can be compared with the
        // toolbar's contents rectangle.
        const QRect shown(path->mapTo(toolbar.get(), QPoint()), path->size());
        EXPECT_TRUE(toolbar->contentsRect().contains(shown)) << "the path runs off the toolbar";
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(path);
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Saved recording path"));
        // A screen reader gets the short name plus the full path as the description, whatever the
        // wrapping shows.
        EXPECT_EQ(face->text(QAccessible::Description).toStdString(), saved.string());

        // The toolbar must be the active window before the path can take focus and receive the key
        // clicks.
        toolbar->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(toolbar.get()));
        path->setFocus(Qt::TabFocusReason);
        QTest::keyClick(path, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(path, Qt::Key_C, Qt::ControlModifier);
        // This reads the system clipboard through QGuiApplication, not the fixture's QtClipboard
        // object, so it checks what other programs would paste.
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), saved.string());
    }
}

TEST_F(RecordingToolbarReview, PlayOpensThePreviewAndANewTakeClosesIt)
{
    make();
    session.change([&](auto& s) {
        s.phase = RecordingPhase::saved;
        s.savedURL = recording;
    });
    // Play opens the preview window on the saved take's file.
    QTest::mouseClick(find<QPushButton>("recording.play"), Qt::LeftButton);
    ASSERT_TRUE(preview.window());
    EXPECT_EQ(preview.url(), recording);
    // What the panel controller does after every change of the session.
    preview.closeIfStale(session.state().savedURL, false);
    EXPECT_TRUE(preview.window());
    preview.closeIfStale(session.state().savedURL, true);
    EXPECT_FALSE(preview.window());
}

// Play pressed by keyboard in the toolbar opens the preview with the keyboard; Escape, as the
// desktop delivers it, closes the preview again.
TEST_F(RecordingToolbarReview, EscapeClosesThePreviewThatPlayOpened)
{
    make();
    session.change([&](auto& s) {
        s.phase = RecordingPhase::saved;
        s.savedURL = recording;
    });
    // The toolbar is activated first so the focused Play button receives the Space key.
    toolbar->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(toolbar.get()));
    auto* play = find<QPushButton>("recording.play");
    play->setFocus(Qt::TabFocusReason);
    // Space on a focused push button clicks it, as a keyboard user would.
    QTest::keyClick(play, Qt::Key_Space);
    ASSERT_TRUE(preview.window());
    // The preview must itself become the active window, because Escape is sent to whichever window
    // has focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(preview.window()));
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    // Closing may take more than one event round, so the test waits up to 5 seconds for window()
    // to become null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preview.window(); }, 5000));
}

TEST_F(RecordingToolbarReview, FailedTakeShowsItsRecoveryRowAndTheGuideShowsInTheToolbar)
{
    make();
    // A failed phase together with a recovery directory is what brings up the recovery row.
    session.change([&](auto& s) {
        s.phase = RecordingPhase::failed;
        s.errorMessage = "The recording could not be saved.";
        s.recoveryDirectory = dir / "take-d";
    });
    ASSERT_TRUE(find<QWidget>("recording.recovery.row")->isVisible());
    screenshot("recovery_row");
    QTest::mouseClick(find<QPushButton>("recording.recovery.retry"), Qt::LeftButton);
    // Retry hands the row's directory to the session's recover; the fake records the call.
    EXPECT_EQ(session.recovered, std::vector<fs::path>{dir / "take-d"});

    // Back to idle with the error and the recovery directory cleared, the state in which the guide
    // button is tried.
    session.change([](auto& s) {
        s.phase = RecordingPhase::idle;
        s.errorMessage.reset();
        s.recoveryDirectory.reset();
    });
    QToolButton* guide = find<QToolButton>("recording.guide");
    ASSERT_TRUE(guide->isEnabled()) << "the guide is built, so its button works";
    QTest::mouseClick(guide, Qt::LeftButton);
    // The guide button sets showingGuide in the session state, the view then shows the guide row,
    // and Done clears the flag again.
    EXPECT_TRUE(session.state().showingGuide);
    EXPECT_TRUE(find<QWidget>("recording.guide.row")->isVisible());
    screenshot("guide");
    QTest::mouseClick(find<QPushButton>("recording.guide.done"), Qt::LeftButton);
    EXPECT_FALSE(session.state().showingGuide);
}

} // namespace
} // namespace kestrova::app
