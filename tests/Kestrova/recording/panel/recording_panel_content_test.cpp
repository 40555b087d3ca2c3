// What the toolbar and its controls show for each state of the session, the toolbar's width,
// where a panel is kept inside its screen, and the questions' texts: the pure rules the views
// draw from, over the fake session with the real guards and texts.
#include "tests/Kestrova/recording/panel/fake_recording_session.h"

#include "Kestrova/recording/panel/recording_confirmation_block.h"
#include "Kestrova/recording/panel/recording_controls_content.h"
#include "Kestrova/recording/panel/recording_panel_texts.h"
#include "Kestrova/recording/panel/recording_toolbar_content.h"
#include "Kestrova/recording/panel/visible_frame.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using app::RecordingConfirmation;
using app::RecordingPhase;
using app::RecordingToolbarLayout;

// Checks the pure rules the recording panel's views draw from: controls content, toolbar rows,
// pill tint, toolbar width, panel placement and confirmation texts. Each test builds a fresh
// FakeRecordingSession, writes the state it needs with change(), and compares the real functions'
// answers with a table. The table-driven tests name each case with SCOPED_TRACE (the phase's raw
// value, plus " retry" when needsStopRetry is set), so a failure points at its row.
// Guard-dependent answers come from the real guards, because the fake feeds them its own inputs.
app::RecordingTarget displayTarget()
{
    return {.mode = app::RecordingMode::display, .displayID = 1, .title = "Built-in Display"};
}

// Columns after phase and retry: row, cancel, resume, pause, stop, pauseEnabled, stopEnabled. In
// the table, cancel shows only in countdown and resume replaces pause only in paused. Pause is
// enabled only while recording. Stop is enabled from starting through resuming and under any stop
// retry, but not in countdown or finishing.
struct ControlsCase {
    RecordingPhase phase;
    bool needsStopRetry;
    bool row, cancel, resume, pause, stop, pauseEnabled, stopEnabled;
};

// The state table of the controls: which row shows, which buttons, which are enabled.
constexpr ControlsCase kControlsCases[] = {
    {RecordingPhase::idle, false, false, false, false, true, true, false, false},
    {RecordingPhase::selecting, false, false, false, false, true, true, false, false},
    {RecordingPhase::countdown, false, true, true, false, false, false, false, false},
    {RecordingPhase::starting, false, true, false, false, true, true, false, true},
    {RecordingPhase::recording, false, true, false, false, true, true, true, true},
    {RecordingPhase::pausing, false, true, false, false, true, true, false, true},
    {RecordingPhase::paused, false, true, false, true, false, true, false, true},
    {RecordingPhase::resuming, false, true, false, false, true, true, false, true},
    {RecordingPhase::finishing, false, true, false, false, true, true, false, false},
    {RecordingPhase::saved, false, false, false, false, true, true, false, false},
    {RecordingPhase::failed, false, false, false, false, true, true, false, false},
    {RecordingPhase::idle, true, true, false, false, true, true, false, true},
    {RecordingPhase::failed, true, true, false, false, true, true, false, true},
    {RecordingPhase::saved, true, true, false, false, true, true, false, true},
};

TEST(RecordingControlsContent, FollowsThePhaseTable)
{
    for (const ControlsCase& c : kControlsCases) {
        SCOPED_TRACE(std::string(app::rawValue(c.phase)) + (c.needsStopRetry ? " retry" : ""));
        // A fresh session per row, so no row's state reaches the next.
        FakeRecordingSession session;
        session.change([&](auto& s) {
            s.phase = c.phase;
            s.needsStopRetry = c.needsStopRetry;
        });
        const auto content = app::recordingControlsContent(session);
        EXPECT_EQ(content.showsControlsRow, c.row);
        EXPECT_EQ(content.showsCancel, c.cancel);
        EXPECT_EQ(content.showsResume, c.resume);
        EXPECT_EQ(content.showsPause, c.pause);
        EXPECT_EQ(content.showsStop, c.stop);
        EXPECT_EQ(content.pauseEnabled, c.pauseEnabled);
        EXPECT_EQ(content.stopEnabled, c.stopEnabled);
        // Capture controls are disabled only while a source is being selected.
        EXPECT_EQ(content.captureControlsEnabled, c.phase != RecordingPhase::selecting);
    }
}

TEST(RecordingControlsContent, TimeDisplayAndCancelTitle)
{
    // remaining is countdown seconds and elapsed is take seconds; text and value are the two
    // strings expected from the content.
    struct Case {
        RecordingPhase phase;
        bool waiting;
        std::int64_t remaining;
        double elapsed;
        const char* text;
        const char* value;
        const char* cancel;
    };
    // The cases trace 65 s to 00:01:05, and 3725.9 s to 01:02:05 (3600 + 120 + 5, with the
    // fraction dropped, not rounded). 360000 s shows as 100:00:00, so hours do not wrap. One
    // second is singular. Waiting for permission replaces both the number and the cancel title.
    const Case cases[] = {
        {RecordingPhase::countdown, false, 3, 0, "3", "3 seconds until recording", "Cancel countdown"},
        {RecordingPhase::countdown, false, 1, 0, "1", "1 second until recording", "Cancel countdown"},
        {RecordingPhase::countdown, true, 3, 0, "Permission",
         "Waiting for microphone permission. Recording has not started.", "Cancel recording setup"},
        {RecordingPhase::recording, false, 0, 65, "00:01:05", "00:01:05", "Cancel countdown"},
        {RecordingPhase::paused, false, 0, 3725.9, "01:02:05", "01:02:05", "Cancel countdown"},
        {RecordingPhase::recording, false, 0, 360000, "100:00:00", "100:00:00", "Cancel countdown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeRecordingSession session;
        session.change([&](auto& s) {
            s.phase = c.phase;
            s.waitingForMicrophonePermission = c.waiting;
            s.countdownRemaining = c.remaining;
            s.elapsed = c.elapsed;
        });
        const auto content = app::recordingControlsContent(session);
        EXPECT_EQ(content.timeText, c.text);
        EXPECT_EQ(content.timeValue, c.value);
        EXPECT_EQ(content.cancelTitle, c.cancel);
    }
}

TEST(RecordingControlsContent, RecordNeedsATargetAndNothingPending)
{
    FakeRecordingSession session;
    EXPECT_FALSE(app::recordingControlsContent(session).recordEnabled) << "no source chosen";
    session.change([](auto& s) { s.target = displayTarget(); });
    EXPECT_TRUE(app::recordingControlsContent(session).recordEnabled);
    session.change([](auto& s) { s.confirmation = RecordingConfirmation::discard; });
    EXPECT_FALSE(app::recordingControlsContent(session).recordEnabled) << "a question is pending";
    session.change([](auto& s) { s.confirmation.reset(); });
    // requestQuit sets the quit question; clearing it next leaves only the stored reply to block
    // recording.
    session.requestQuit([](bool) {});
    session.change([](auto& s) { s.confirmation.reset(); });
    EXPECT_FALSE(app::recordingControlsContent(session).recordEnabled) << "a quit reply waits";
}

TEST(RecordingControlsContent, EscapeCancelsTheCountdownOnlyWithoutAQuestion)
{
    FakeRecordingSession session;
    session.change([](auto& s) { s.phase = RecordingPhase::countdown; });
    EXPECT_TRUE(app::recordingControlsContent(session).escapeCancelsCountdown);
    // Each kind replaces the previous one, and every kind stops Escape from cancelling the
    // countdown.
    for (auto kind : {RecordingConfirmation::restart, RecordingConfirmation::discard, RecordingConfirmation::quit}) {
        session.change([&](auto& s) { s.confirmation = kind; });
        EXPECT_FALSE(app::recordingControlsContent(session).escapeCancelsCountdown);
    }
}

// notices covers the unfinished-takes, cleanup and remedy rows together, since they always appear
// together.
struct RowsCase {
    RecordingPhase phase;
    bool needsStopRetry;
    bool controls, meters, takeActions, notices, recoveryRow;
};

// Which rows a phase can show, with every row's data present.
constexpr RowsCase kRowsCases[] = {
    {RecordingPhase::idle, false, false, false, false, true, false},
    {RecordingPhase::selecting, false, false, false, false, true, false},
    {RecordingPhase::saved, false, false, false, false, true, false},
    {RecordingPhase::countdown, false, true, true, false, false, false},
    {RecordingPhase::starting, false, true, true, false, false, false},
    {RecordingPhase::pausing, false, true, true, false, false, false},
    {RecordingPhase::resuming, false, true, true, false, false, false},
    {RecordingPhase::finishing, false, true, true, false, false, false},
    {RecordingPhase::recording, false, true, true, true, false, false},
    {RecordingPhase::paused, false, true, true, true, false, false},
    {RecordingPhase::failed, false, false, false, false, true, true},
    {RecordingPhase::failed, true, true, true, false, false, false},
    {RecordingPhase::recording, true, true, true, true, false, false},
    {RecordingPhase::idle, true, true, true, false, false, false},
};

TEST(RecordingToolbarRows, FollowThePhaseTable)
{
    for (const RowsCase& c : kRowsCases) {
        SCOPED_TRACE(std::string(app::rawValue(c.phase)) + (c.needsStopRetry ? " retry" : ""));
        FakeRecordingSession session;
        // Every row's data is filled, so only the phase and retry flag decide which rows show.
        session.change([&](auto& s) {
            s.phase = c.phase;
            s.needsStopRetry = c.needsStopRetry;
            s.unfinishedTakes = {"/takes/a"};
            s.cleanupDirectories = {"/takes/b"};
            s.settingsRemedy = app::RecordingSettingsRemedy::microphone;
            s.recoveryDirectory = "/takes/c";
        });
        const auto rows = app::recordingToolbarRows(session, false);
        EXPECT_EQ(rows.controls, c.controls);
        EXPECT_EQ(rows.meters, c.meters);
        EXPECT_EQ(rows.takeActions, c.takeActions);
        EXPECT_EQ(rows.unfinishedTakes, c.notices);
        EXPECT_EQ(rows.cleanup, c.notices);
        EXPECT_EQ(rows.remedy, c.notices);
        EXPECT_EQ(rows.recoveryRow, c.recoveryRow);
    }
}

TEST(RecordingToolbarRows, DataRowsAndWhatAQuestionDisables)
{
    FakeRecordingSession session;
    auto rows = app::recordingToolbarRows(session, false);
    // A fresh session has none of the data rows and nothing disabled.
    EXPECT_FALSE(rows.error || rows.savedTake || rows.handoffNotice || rows.confirmation || rows.guide);
    EXPECT_FALSE(rows.outputSize) << "no target, so no planned size";
    EXPECT_TRUE(rows.guideButtonEnabled && rows.takeActionsEnabled && rows.recoveryRowEnabled);

    // All data present together with a pending question: every data row shows, and the question
    // disables the guide button, take actions, recovery row and notice lists.
    session.change([](auto& s) {
        s.phase = RecordingPhase::paused;
        s.errorMessage = "Something failed.";
        s.savedURL = "/videos/take.mp4";
        s.showingGuide = true;
        s.confirmation = RecordingConfirmation::restart;
        s.outputSize = app::RecordingSize{1920, 1080};
    });
    rows = app::recordingToolbarRows(session, true);
    EXPECT_TRUE(rows.error && rows.savedTake && rows.handoffNotice && rows.confirmation && rows.guide);
    EXPECT_TRUE(rows.outputSize);
    EXPECT_FALSE(rows.guideButtonEnabled || rows.takeActionsEnabled || rows.recoveryRowEnabled);
    EXPECT_FALSE(rows.noticeListsEnabled);
}

TEST(RecordingToolbarRows, APendingLayoutChangeShowsOnlyDuringATake)
{
    FakeRecordingSession session;
    // The preference is compact, but the running take was started with expanded. During the take
    // the displayed layout follows activePreferences and a change is pending. Once the take
    // settles, it follows the preferences.
    session.change([](auto& s) { s.preferences.layout = RecordingToolbarLayout::compact; });
    EXPECT_FALSE(app::recordingToolbarRows(session, false).pendingLayout);
    session.change([](auto& s) {
        s.phase = RecordingPhase::recording;
        s.activePreferences = s.preferences;
        s.activePreferences->layout = RecordingToolbarLayout::expanded;
    });
    EXPECT_TRUE(app::recordingToolbarRows(session, false).pendingLayout);
    EXPECT_EQ(session.displayedLayout(), RecordingToolbarLayout::expanded);
    session.change([](auto& s) {
        s.phase = RecordingPhase::saved;
        s.activePreferences.reset();
    });
    EXPECT_FALSE(app::recordingToolbarRows(session, false).pendingLayout);
    EXPECT_EQ(session.displayedLayout(), RecordingToolbarLayout::compact);
}

TEST(RecordingToolbarRows, PillTintByPhase)
{
    for (RecordingPhase phase : app::kAllRecordingPhases) {
        SCOPED_TRACE(app::rawValue(phase));
        // Red only while recording, orange for paused and failed, green for saved, and grey for
        // every other phase.
        const auto expected = phase == RecordingPhase::recording                                ? app::RecordingPillTint::red
                              : phase == RecordingPhase::paused || phase == RecordingPhase::failed ? app::RecordingPillTint::orange
                              : phase == RecordingPhase::saved                                  ? app::RecordingPillTint::green
                                                                                                : app::RecordingPillTint::grey;
        EXPECT_EQ(app::recordingPillTint(phase), expected);
    }
}

TEST(RecordingToolbarWidth, NarrowestScreenAndScale)
{
    struct Case {
        std::vector<double> screens;
        double scale;
        double expanded;
        double compact;
    };
    // At scale 1, expanded is 520 and compact 620, and scale 2 doubles them. Each cap is the
    // narrowest screen less 48 (1024 gives 976, 500 gives 452), and both layouts are cut to it.
    // With no screens, scale 2 is uncapped, but scale 3 stops at 1392.
    const Case cases[] = {
        {{1440}, 1.0, 520, 620},
        {{1440}, 2.0, 1040, 1240},
        {{1440, 1024}, 2.0, 976, 976},
        {{1024, 2560}, 1.0, 520, 620},
        {{}, 2.0, 1040, 1240},
        {{}, 3.0, 1392, 1392},
        {{500}, 1.0, 452, 452},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screens.size() << " screens at " << c.scale);
        const double available = app::narrowestScreenWidth(c.screens);
        EXPECT_EQ(app::recordingToolbarWidth(RecordingToolbarLayout::expanded, c.scale, available), c.expanded);
        EXPECT_EQ(app::recordingToolbarWidth(RecordingToolbarLayout::compact, c.scale, available), c.compact);
    }
}

TEST(VisibleFrame, KeepsThePanelInside)
{
    // The visible area spans y from 30 to 730 and x from 0 to 1000.
    const QRect visible(0, 30, 1000, 700); // a top bar of 30
    struct Case {
        QRect frame;
        QPoint expected;
    };
    const Case cases[] = {
        {{100, 100, 400, 300}, {100, 100}},  // inside: unchanged
        {{800, 100, 400, 300}, {600, 100}},  // past the right edge
        {{-50, 100, 400, 300}, {0, 100}},    // past the left edge
        {{100, 0, 400, 300}, {100, 30}},     // under the top bar
        {{100, 600, 400, 300}, {100, 430}},  // past the bottom
        {{100, 100, 1200, 300}, {0, 100}},   // wider: left edge kept
        {{100, 100, 400, 900}, {100, 30}},   // taller: top edge kept
    };
    // The panel is moved, never resized: x is clamped to [0, 1000 - width] and y to [30, 730 -
    // height], e.g. 800 to 600 and 600 to 430. When the panel is larger than the area, the left or
    // top bound wins.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.x() << "," << c.frame.y());
        EXPECT_EQ(app::keptInsideVisibleFrame(c.frame, visible), c.expected);
    }
}

TEST(RecordingConfirmations, TextsOfEachQuestion)
{
    namespace texts = app::recording_panel_texts;
    struct Case {
        RecordingConfirmation kind;
        const char* title;
        const char* cancel;
        const char* accept;
        bool destructive;
    };
    // Only discard is destructive, and only the quit question names its buttons differently.
    const Case cases[] = {
        {RecordingConfirmation::restart, "Save this take and start again?", "Cancel", "Save and restart", false},
        {RecordingConfirmation::discard, "Move this take to Trash?", "Cancel", "Move to Trash", true},
        {RecordingConfirmation::quit, "Save the recording before quitting?", "Keep Recording", "Stop, Save and Quit",
         false},
    };
    for (const Case& c : cases) {
        const auto shown = texts::confirmationTexts(c.kind);
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.cancel, c.cancel);
        EXPECT_EQ(shown.accept, c.accept);
        EXPECT_EQ(shown.destructive, c.destructive);
        // Only discard's full message is compared below; the others must just be non-empty.
        EXPECT_FALSE(shown.message.empty());
    }
    EXPECT_EQ(texts::confirmationTexts(RecordingConfirmation::discard).message,
              "Recording stops before its files move to Trash. You can restore them from the file manager.");
}

// requestConfirmation closes the guide and replaces any pending question. While a quit reply
// waits, it changes nothing at all.
TEST(RecordingConfirmations, ARequestClosesTheGuideUnlessAQuitReplyWaits)
{
    FakeRecordingSession session;
    session.change([](auto& s) {
        s.phase = RecordingPhase::recording;
        s.showingGuide = true;
    });
    app::requestConfirmation(session, RecordingConfirmation::restart);
    EXPECT_EQ(session.state().confirmation, RecordingConfirmation::restart);
    EXPECT_FALSE(session.state().showingGuide);
    app::requestConfirmation(session, RecordingConfirmation::discard);
    EXPECT_EQ(session.state().confirmation, RecordingConfirmation::discard) << "a new question replaces the old";

    // The pending discard is cleared without answering any reply, since it is not the quit
    // question.
    session.cancelConfirmation();
    session.requestQuit([](bool) {});
    // The guide is reopened after requestQuit closed it, to show the ignored request leaves it
    // open.
    session.change([](auto& s) { s.showingGuide = true; });
    app::requestConfirmation(session, RecordingConfirmation::discard);
    EXPECT_EQ(session.state().confirmation, RecordingConfirmation::quit);
    EXPECT_TRUE(session.state().showingGuide);
}

} // namespace
} // namespace kestrova::test
