// How takes end, with fakes: failed saves and their retry, recovery summaries, the recovery
// of takes that hold nothing recorded (joined for real), discard, the quit question and its
// one-minute wait; and what interrupts a take: the two-miss source check, the storage
// verdicts while recording, desktop events during the countdown and while recording, and
// reports from a capture already replaced.
#include "tests/Kestrova/recording/session/session_test_support.h"

#include "Kestrova/recording/recording_session_texts.h"
#include "Kestrova/recording/recording_texts.h"

namespace kestrova::app::test_support {
namespace {

using SessionEnd = SessionTest;

// Turns an error code into a RecordingFailure for the fixture's fake results.
RecordingFailure errorOf(RecordingError::Code code)
{
    return RecordingError::of(code);
}

TEST_F(SessionEnd, AFailedJoinKeepsTheTakeForRetryAndRecoveryPublishesIt)
{
    // Set before the take begins, so the fake join fails with no video when the stop below reaches
    // it.
    finalizeFailure = errorOf(RecordingError::Code::noVideo);
    RecordingSession& s = recording();
    // The take folder is read while the take is running, so recovery can be pointed at it later.
    const fs::path folder = s.files()->directory;
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    s.stop();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(s.state().errorMessage, std::string(kNoVideoMessage));
    // The capture itself stopped and only the join failed, so the way forward is recovery, not
    // another stop.
    EXPECT_FALSE(s.state().needsStopRetry);
    EXPECT_EQ(s.state().unfinishedTakes, std::vector{folder});
    EXPECT_EQ(s.state().recoveryDirectory, folder);
    EXPECT_TRUE(s.canBeginTake()); // the lease went with the failure
    // The failed join leaves the take's files exactly as they were.
    EXPECT_EQ(test::folderEntries(folder), (std::vector<std::string>{"segment-00000.mp4", "take.json"}));

    finalizeFailure.reset();
    // The next join reports this folder, which the saved state lists as a cleanup directory.
    cleanupDirectory = dir / "leftovers";
    s.recover(folder);
    // recover switches to finishing at once, before the loop has run anything.
    EXPECT_EQ(s.state().phase, RecordingPhase::finishing);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << s.state().errorMessage.value_or("");
    // One segment file in the folder gives the wording for 1 saved part.
    EXPECT_EQ(s.state().recoverySummary, "Recovered recording from 1 saved part.");
    EXPECT_EQ(s.state().savedURL, finalized.back().destination);
    // The join ran while the session held the take's lease.
    EXPECT_TRUE(finalizedUnderLease.back());
    EXPECT_TRUE(s.state().unfinishedTakes.empty());
    EXPECT_EQ(s.state().cleanupDirectories, std::vector{dir / "leftovers"});
    EXPECT_FALSE(s.state().errorMessage);
    // A saved take clears both the old message and the recovery directory.
    EXPECT_FALSE(s.state().recoveryDirectory);
}

// Stop, join and publish are one trip to a worker: the join begins without the GUI thread
// being asked in between, and the saved take comes back in one post.
TEST_F(SessionEnd, StopJoinsAndPublishesInOneTripToAWorker)
{
    RecordingSession& s = recording();
    // Pending posts run first, so the count taken next measures only what the stop posts.
    loop.runPending();
    const std::size_t before = loop.posted();
    // The gate holds the fake join once it enters, so the test can look in while the join waits.
    finalizeGate = std::make_shared<Gate>();
    s.stop();
    EXPECT_EQ(s.state().phase, RecordingPhase::finishing);
    // The join was entered while the test did not run the loop, so no post to the GUI thread came
    // before it.
    ASSERT_TRUE(test::waitUntil([&] { return finalizeGate->entered(); }, 10s)) << "the join waited for the GUI thread";
    EXPECT_EQ(lastCapture()->stopCalls.load(), 1);
    // Nothing has been posted while the join waits.
    EXPECT_EQ(loop.posted(), before);

    finalizeGate->open();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << s.state().errorMessage.value_or("");
    // Exactly one post brings the saved take back.
    EXPECT_EQ(loop.posted() - before, 1u);
    EXPECT_TRUE(finalizedUnderLease.back());
    ASSERT_EQ(s.state().savedURL, finalized.back().destination);
    // The published file holds what the fake join wrote.
    EXPECT_EQ(test::readFile(*s.state().savedURL), "published");
    EXPECT_DOUBLE_EQ(s.state().elapsed, 2.0);
    EXPECT_FALSE(s.hasCapture());
    EXPECT_TRUE(s.state().unfinishedTakes.empty());
}

// The join's own check of the lease is what a stop relies on: a folder put in the take's place
// under its name is never published from.
TEST_F(SessionEnd, AStopWhoseTakeFolderWasReplacedFailsWithTheInUseText)
{
    // The real join runs here, with its own lease check, instead of the fake.
    joinForReal = true;
    RecordingSession& s = recording();
    const fs::path folder = s.files()->directory;
    // The take folder is moved aside and an empty folder with owner-only permissions is created
    // under the same name.
    fs::rename(folder, dir / "moved-away");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    s.stop();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(s.state().errorMessage, std::string(kRecordingInUseMessage));
    // Nothing reaches the destination folder.
    EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{});
    EXPECT_FALSE(s.hasCapture());
}

// A take with a segment that had to show one picture for over a second is saved with the
// notice that the computer could not keep up, whichever segment it was; the next take starts
// without it.
TEST_F(SessionEnd, ASavedTakeSaysWhenTheComputerCouldNotKeepUp)
{
    const std::string notice = std::string(kCouldNotKeepUpSummary);
    EXPECT_EQ(notice, "The computer could not keep up while recording: parts of this recording show a still picture.");
    struct Case {
        const char* name;
        int behindSegment; // -1: none
        std::optional<std::string> summary;
    };
    // Three cases: no segment fell behind, the first of two did, or the last of two did.
    const Case cases[] = {{"kept up", -1, std::nullopt}, {"first of two", 0, notice}, {"last of two", 1, notice}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession& s = recording();
        // fellBehind is set on the first capture only in case 0; the resume makes a new capture,
        // which becomes lastCapture() and is set for case 1.
        lastCapture()->fellBehind = c.behindSegment == 0;
        s.pause();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
        s.resume();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::recording)) << s.state().errorMessage.value_or("");
        lastCapture()->fellBehind = c.behindSegment == 1;
        s.stop();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << s.state().errorMessage.value_or("");
        EXPECT_EQ(s.state().recoverySummary, c.summary);
        // Starting the next take clears the summary at once.
        s.start();
        EXPECT_EQ(s.state().recoverySummary, std::nullopt);
    }
}

// A take that showed one picture for over a second and was not saved at once says so when it is
// saved later, by Retry saving or recovered at the next launch, whether its save failed or its
// encoder stopped it. One that kept up says only what was recovered.
TEST_F(SessionEnd, ARetriedOrRecoveredTakeSaysWhenTheComputerCouldNotKeepUp)
{
    const std::string recovered = "Recovered recording from 1 saved part.";
    // The notice follows the recovery text after a single space.
    const std::string notice = recovered + " " + std::string(kCouldNotKeepUpSummary);
    enum class Unsaved { joinFailed, encoderStopped };
    struct Case {
        const char* name;
        bool fellBehind;
        Unsaved unsaved;
        bool relaunched;
        std::string summary;
    };
    const Case cases[] = {
        {"kept up, retried", false, Unsaved::joinFailed, false, recovered},
        {"kept up, recovered", false, Unsaved::joinFailed, true, recovered},
        {"held a picture, retried", true, Unsaved::joinFailed, false, notice},
        {"held a picture, recovered", true, Unsaved::joinFailed, true, notice},
        {"stopped by its encoder, retried", true, Unsaved::encoderStopped, false, notice},
        {"stopped by its encoder, recovered", true, Unsaved::encoderStopped, true, notice},
    };
    // The same failure is used as the capture's stop result and, described, as its interruption
    // text.
    const RecordingFailure encoderFailure = RecordingServiceError{RecordingServiceError::Kind::other,
        "Recording stopped because the encoder could not keep up. Captured parts have been kept."};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession& s = recording();
        const fs::path folder = s.files()->directory;
        const auto capture = lastCapture();
        capture->fellBehind = c.fellBehind;
        // A take is left unsaved in one of two ways: the join fails on stop, or the capture
        // interrupts itself while its stop result is a failure.
        if (c.unsaved == Unsaved::joinFailed) {
            finalizeFailure = errorOf(RecordingError::Code::noVideo);
            s.stop();
        } else {
            capture->stopResult = std::unexpected(encoderFailure);
            capture->finished = true;
            capture->interrupt(describeRecordingFailure(encoderFailure));
        }
        ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
        // Neither way asks for a stop retry, so recover is how the take gets saved.
        ASSERT_FALSE(s.state().needsStopRetry);
        finalizeFailure.reset();
        // In the relaunched cases a fresh session from make() recovers the take, so the
        // held-picture note has to come from the take folder and not from the old session.
        RecordingSession& saving = c.relaunched ? make() : s;
        saving.recover(folder);
        ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << saving.state().errorMessage.value_or("");
        EXPECT_EQ(saving.state().recoverySummary, c.summary);
    }
}

// A pause writes down in the take folder that the part it ended held a picture: a take whose
// app is killed while paused is recovered with the notice.
TEST_F(SessionEnd, APausedTakeRemembersAHeldPictureForItsRecovery)
{
    RecordingSession& s = recording();
    const fs::path folder = s.files()->directory;
    lastCapture()->fellBehind = true;
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    session.reset(); // the app killed while paused

    // The fresh session has only the take folder, as written at the pause, to learn about the held
    // picture.
    RecordingSession& relaunched = make();
    relaunched.recover(folder);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << relaunched.state().errorMessage.value_or("");
    EXPECT_EQ(relaunched.state().recoverySummary,
              "Recovered recording from 1 saved part. " + std::string(kCouldNotKeepUpSummary));
}

// The first time a recording capture shows one picture for over a second, the take's take.json
// says so at once, before any stop: a take whose app dies while it records is recovered with the
// notice, also when a resume wrote take.json again after it.
TEST_F(SessionEnd, ARecordingTakeRemembersAHeldPictureForItsRecovery)
{
    struct Case {
        const char* name;
        bool resumedAfterwards;
        std::string summary;
    };
    const Case cases[] = {
        {"dies in the part that held it", false, "Recovered recording from 1 saved part. " + std::string(kCouldNotKeepUpSummary)},
        {"dies in the next part", true, "Recovered recording from 2 saved parts. " + std::string(kCouldNotKeepUpSummary)},
    };
    // Reads take.json through RecordingFiles::open; a folder that cannot be opened counts as not
    // noted.
    const auto noted = [](const fs::path& folder) {
        auto stored = RecordingFiles::open(folder);
        return stored && stored->showsStillPicture;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession& s = recording();
        const fs::path folder = s.files()->directory;
        // 0.4 seconds on the fake clock with the capture keeping up writes no note.
        tick(0.4);
        EXPECT_FALSE(noted(folder)) << "kept up so far";
        lastCapture()->fellBehind = true;
        tick(0.4);
        // The note appears while recording, without any stop call on the capture.
        ASSERT_TRUE(loop.runUntil([&] { return noted(folder); }, 5s)) << "take.json waited for a stop";
        EXPECT_EQ(lastCapture()->stopCalls.load(), 0);
        // In the resumed case, a pause and resume write take.json again, and the note must survive
        // that rewrite; the take then has 2 parts.
        if (c.resumedAfterwards) {
            s.pause();
            ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
            s.resume();
            ASSERT_TRUE(runUntilPhase(RecordingPhase::recording)) << s.state().errorMessage.value_or("");
            tick(0.4);
        }
        ASSERT_EQ(s.state().phase, RecordingPhase::recording);
        session.reset(); // the app dies while recording

        RecordingSession& relaunched = make();
        relaunched.recover(folder);
        ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << relaunched.state().errorMessage.value_or("");
        EXPECT_EQ(relaunched.state().recoverySummary, c.summary);
    }
}

// An encoder stopped for longer than the writer waits ends the take: its capture fails and
// reports it, and its stop then waits for the encoder, here past its time limit before a second
// stop gets through. While it waits the status says what is true: a failed capture saves nothing,
// a stream that ended by itself is still being saved. The last text says once that the parts were
// kept.
TEST_F(SessionEnd, WhileAStopWaitsForItsCaptureTheStatusSaysWhetherTheTakeCanBeSaved)
{
    const std::string encoder = "Recording stopped because the encoder could not keep up. Captured parts have been kept.";
    const std::string ended = "The shared window was closed.";
    const std::string timedOut(kTimedOutMessage);
    struct Case {
        const char* name;
        bool captureFailed;
        std::string interruption;
        std::string statusWhileWaiting;
        std::string text;
    };
    const Case cases[] = {
        {"its encoder could not keep up", true, encoder, "Recording needs attention",
         "Recording stopped because the encoder could not keep up. Captured parts have been kept. The system did not "
         "finish the recording operation in time."},
        {"its stream ended", false, ended, "Saving recording", ended + " " + timedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession& s = recording();
        const auto capture = lastCapture();
        // The gate holds the capture's stop; answerStops gives the results of successive stops, a
        // timeout first and then success.
        capture->stopGate = std::make_shared<Gate>();
        capture->answerStops({std::unexpected(errorOf(RecordingError::Code::timedOut)), {}});
        // failed decides the status shown while the stop waits: a failed capture needs attention,
        // while a stream that ended by itself is still being saved.
        capture->failed = c.captureFailed;
        // The capture's interruption makes the session stop the capture without any call from the
        // test.
        capture->interrupt(c.interruption);
        ASSERT_TRUE(loop.runUntil([&] { return capture->stopGate->entered(); }, 10s));
        // Pending posts run so the state reflects the interruption before it is checked.
        loop.runPending();
        EXPECT_EQ(s.state().phase, RecordingPhase::finishing);
        EXPECT_EQ(s.statusText(), c.statusWhileWaiting);
        EXPECT_EQ(s.state().errorMessage, c.interruption);

        capture->stopGate->open();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
        EXPECT_FALSE(s.state().needsStopRetry);
        // Two stop calls: the one that timed out and the second, which got through.
        EXPECT_EQ(capture->stopCalls.load(), 2);
        EXPECT_EQ(s.statusText(), "Recording needs attention");
        EXPECT_EQ(s.state().errorMessage, c.text);
    }
}

TEST_F(SessionEnd, RecoverySummaryCountsTheSegmentFiles)
{
    struct Case {
        int segments;
        std::string summary;
    };
    const Case cases[] = {{0, "Recovered unfinished recording."},
                          {1, "Recovered recording from 1 saved part."},
                          {3, "Recovered recording from 3 saved parts."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segments);
        // A new take folder under root for each case.
        const auto folder = recording_folders::makeTakeFolder(root);
        ASSERT_TRUE(folder);
        RecordingFiles take{.directory = *folder, .destination = destination / "Recording.mp4"};
        // Names are built from a single digit: with 3 segments they are segment-00000.mp4,
        // segment-00001.mp4 and segment-00002.mp4.
        for (int segment = 0; segment < c.segments; ++segment)
            test::writeFile(*folder / ("segment-0000" + std::to_string(segment) + ".mp4"), "segment");
        // The manifest records how many segments the take started.
        ASSERT_TRUE(take.writeManifest(c.segments));
        RecordingSession& s = make();
        s.recover(*folder);
        ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << s.state().errorMessage.value_or("");
        // With 0 segments the summary uses the unfinished-recording wording instead of counting
        // parts.
        EXPECT_EQ(s.state().recoverySummary, c.summary);
    }
}

// A recorder killed before the first frame reached its segment leaves the segment's file
// empty (RecordingSessionLive shows it with a real recorder); a take folder may also be left
// with nothing at all. Joined for real: nothing is published, and the message says what is true.
TEST_F(SessionEnd, TheEmptyTakesRecovery)
{
    struct Case {
        const char* name;
        std::vector<std::string> files; // besides take.json, all empty
        bool manifest = true;
        // By default each case writes a manifest and expects the folder to stay.
        bool folderStays = true;
    };
    const Case cases[] = {
        {"killed as the first segment started", {"segment-00000.mp4"}},
        {"two segments, neither reached by a frame", {"segment-00000.mp4", "segment-00001.mp4"}},
        {"a take folder left with nothing in it", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = recording_folders::makeTakeFolder(root);
        ASSERT_TRUE(folder);
        RecordingFiles take{.directory = *folder, .destination = destination / "Recording.mp4"};
        for (const auto& name : c.files)
            test::writeFile(*folder / name, "");
        // The last case writes no manifest, so its folder has nothing in it.
        if (c.manifest) {
            ASSERT_TRUE(take.writeManifest(static_cast<std::int64_t>(c.files.size())));
        }
        const auto before = test::folderEntries(*folder);
        joinForReal = true;
        RecordingSession& s = make();
        // The folder is registered as unfinished before recovery, as a launch would list it.
        s.rememberUnfinishedTake(*folder);

        s.recover(*folder);
        ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
        EXPECT_EQ(s.state().errorMessage, std::string(kNoVideoMessage));
        // Nothing is published in any case.
        EXPECT_EQ(test::folderEntries(destination), std::vector<std::string>{});
        if (c.folderStays) {
            // "Any captured files have been kept for recovery."
            EXPECT_EQ(test::folderEntries(*folder), before);
            EXPECT_EQ(s.state().unfinishedTakes, std::vector{*folder});
            EXPECT_EQ(s.state().recoveryDirectory, *folder);
        } else {
            // A folder with nothing in it is removed and forgotten rather than kept for recovery.
            EXPECT_FALSE(fs::exists(*folder));
            EXPECT_TRUE(s.state().unfinishedTakes.empty());
            EXPECT_FALSE(s.state().recoveryDirectory);
        }
        EXPECT_TRUE(s.canBeginTake());
        // The session is dropped and the folder removed so the next case starts clean; remove_all
        // on a folder that is already gone removes nothing.
        session.reset();
        fs::remove_all(*folder);
    }
}

TEST_F(SessionEnd, RecoveringATakeAnotherProcessHoldsFailsWithTheInUseText)
{
    const auto folder = recording_folders::makeTakeFolder(root);
    RecordingFiles take{.directory = *folder, .destination = destination / "Recording.mp4"};
    ASSERT_TRUE(take.writeManifest(0));
    // The test takes the folder's lease itself, so the session's recover cannot acquire it.
    auto held = recording_folders::acquireLease(*folder);
    ASSERT_TRUE(held);
    RecordingSession& s = make();
    s.rememberUnfinishedTake(*folder);
    s.recover(*folder);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(s.state().errorMessage, std::string(kRecordingInUseMessage));
    EXPECT_EQ(s.state().unfinishedTakes, std::vector{*folder});
    EXPECT_EQ(s.state().recoveryDirectory, *folder);
    // No join was attempted.
    EXPECT_TRUE(finalized.empty());
}

TEST_F(SessionEnd, RetrySavingClearsTheOldMessageAndDiscardWaitsForIt)
{
    // Runs for every new capture: its stop times out.
    prepareCapture = [](FakeCapture& capture) {
        capture.stopResult = std::unexpected(errorOf(RecordingError::Code::timedOut));
    };
    RecordingSession& s = recording();
    const fs::path folder = s.files()->directory;
    s.stop();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    // A stop that timed out asks for another stop, not for recovery.
    ASSERT_TRUE(s.state().needsStopRetry);

    // While a stop retry is pending, discard, recover and start all leave the phase at failed, and
    // nothing goes to the trash.
    s.discard();
    EXPECT_EQ(s.state().phase, RecordingPhase::failed);
    s.recover(folder);
    s.start();
    EXPECT_EQ(s.state().phase, RecordingPhase::failed);
    EXPECT_TRUE(trashed.empty());

    // The next stop on the same capture succeeds.
    lastCapture()->stopResult = {};
    std::vector<std::optional<std::string>> messages;
    // The observer records each new value of the message and skips repeats.
    s.addObserver([&] {
        if (messages.empty() || messages.back() != s.state().errorMessage)
            messages.push_back(s.state().errorMessage);
    });
    s.stop();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << s.state().errorMessage.value_or("");
    // The first recorded value is no message, so the old text was gone before the new attempt.
    EXPECT_EQ(messages.front(), std::nullopt); // cleared before the new attempt
    EXPECT_FALSE(s.state().needsStopRetry);
    EXPECT_FALSE(s.hasCapture());
    EXPECT_TRUE(s.state().unfinishedTakes.empty());
}

TEST_F(SessionEnd, DiscardMovesTheTakeOrTheSavedRecordingToTheTrash)
{
    RecordingSession& s = recording();
    const fs::path folder = s.files()->directory;
    // Discarding a recording take asks first; confirming stops the capture once and moves the take
    // folder to the trash.
    s.setConfirmation(RecordingConfirmation::discard);
    s.confirm();
    EXPECT_FALSE(s.state().confirmation);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::idle));
    EXPECT_EQ(lastCapture()->stopCalls, 1);
    EXPECT_EQ(trashed, std::vector{folder});
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(s.state().unfinishedTakes.empty());
    // Discard also clears the preferences the take was using.
    EXPECT_FALSE(s.state().activePreferences);

    s.start();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::recording));
    s.stop();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    const fs::path saved = *s.state().savedURL;
    // Size stored under the unfinished-takes key before the saved recording is discarded; it must
    // not change.
    const auto unfinishedWrites = stored[std::string(kUnfinishedTakesKey)].size();
    s.discard();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::idle));
    // For a saved take, discard trashes the published file instead of a take folder.
    EXPECT_EQ(trashed.back(), saved);
    EXPECT_FALSE(s.state().savedURL);
    EXPECT_EQ(stored[std::string(kUnfinishedTakesKey)].size(), unfinishedWrites);
}

TEST_F(SessionEnd, RestartSavesThenCountsDownAgain)
{
    RecordingSession& s = recording();
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    // Restart from pause saves the take with one join and then starts a second capture request.
    s.setConfirmation(RecordingConfirmation::restart);
    s.confirm();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::recording));
    EXPECT_EQ(finalized.size(), 1u);
    EXPECT_EQ(requests.size(), 2u);
    // The second request's file is segment-00000.mp4 again, which shows a new take folder.
    EXPECT_EQ(requests[1].url.filename(), "segment-00000.mp4"); // a new take
}

TEST_F(SessionEnd, QuitAnswersWithHowTheTakeEnded)
{
    struct Case {
        const char* name;
        bool failsToJoin;
        bool answer;
    };
    const Case cases[] = {{"saved", false, true}, {"failed save", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases: the join succeeds and the reply is true, or the join fails and the reply is
        // false.
        finalizeFailure = c.failsToJoin ? std::optional(errorOf(RecordingError::Code::noVideo)) : std::nullopt;
        RecordingSession& s = recording();
        std::vector<bool> replies;
        s.requestQuit([&](bool quit) { replies.push_back(quit); });
        // A second request while the first is open is never answered.
        s.requestQuit([&](bool) { ADD_FAILURE() << "a second request is never answered"; });
        EXPECT_EQ(s.state().confirmation, RecordingConfirmation::quit);
        // No take can begin while the quit question is open.
        EXPECT_FALSE(s.canBeginTake());
        s.confirm();
        ASSERT_TRUE(loop.runUntil([&] { return !replies.empty(); }));
        EXPECT_EQ(replies, std::vector{c.answer});
        // The reply is used up once it has been answered.
        EXPECT_FALSE(s.hasQuitReply());
    }

    RecordingSession& s = recording();
    std::vector<bool> replies;
    s.requestQuit([&](bool quit) { replies.push_back(quit); });
    // Cancelling the question answers false, and the take keeps recording.
    s.cancelConfirmation();
    EXPECT_EQ(replies, std::vector{false});
    EXPECT_EQ(s.state().phase, RecordingPhase::recording);
}

// SIGTERM: no question, the take is saved, and an open quit question is dropped unanswered.
TEST_F(SessionEnd, SettlingForQuitSavesTheTakeWithoutAsking)
{
    RecordingSession& s = recording();
    // This open question is dropped and never answered.
    s.requestQuit([](bool) { ADD_FAILURE() << "the dropped question is never answered"; });
    int settled = 0;
    s.settleForQuit([&] { ++settled; });
    // The confirmation closes at once, with no question asked.
    EXPECT_FALSE(s.state().confirmation);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    ASSERT_TRUE(loop.runUntil([&] { return settled > 0; }));
    // The settled callback runs exactly once.
    EXPECT_EQ(settled, 1);
    EXPECT_FALSE(s.hasQuitReply());
}

TEST_F(SessionEnd, QuitGivesUpOnATakeStillBusyAfterAMinute)
{
    RecordingSession& s = recording();
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    // The gate holds the resume's capture factory, so the session stays in resuming.
    factoryGate = std::make_shared<Gate>();
    s.resume();
    ASSERT_TRUE(loop.runUntil([&] { return factoryGate->entered(); }));
    std::vector<bool> replies;
    s.requestQuit([&](bool quit) { replies.push_back(quit); });
    s.confirm();
    // At 59.9 seconds there is no reply yet; 0.2 more seconds pass the one-minute mark, and the
    // reply is false.
    tick(59.9);
    EXPECT_TRUE(replies.empty());
    tick(0.2);
    EXPECT_EQ(replies, std::vector{false});
    // Giving up on quitting leaves the busy resume in place.
    EXPECT_EQ(s.state().phase, RecordingPhase::resuming);
    // The take is still saved once the busy step ends.
    factoryGate->open();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    // The later save sends no second reply.
    EXPECT_EQ(replies.size(), 1u);
}

// Monitors and interruptions.

TEST_F(SessionEnd, SourceMustBeMissingTwiceInARowAboutASecondApart)
{
    using Answer = std::expected<bool, RecordingFailure>;
    {
        std::lock_guard lock(mutex);
        // Answers in order: missing, found, missing, check failed, missing, missing. Found and
        // failed reset the count, so only checks 5 and 6 are two misses in a row, and the take
        // ends at check 6.
        sourceAnswers = {Answer(false), Answer(true), Answer(false),
                         Answer(std::unexpected(errorOf(RecordingError::Code::timedOut))), Answer(false), Answer(false)};
    }
    RecordingSession& s = recording(window());
    const auto checks = [&] {
        std::lock_guard lock(mutex);
        return sourceChecks;
    };
    // Each check comes a second after the last answer; a found or failed check restarts the count.
    for (int check = 1; check <= 5; ++check) {
        // The answer is handled once the next check is scheduled: every timer that fired is
        // armed again. The answer may already have come back inside the tick.
        const auto timers = clock.pendingTimers();
        // Each check comes one second on the fake clock after the last answer.
        tick(1.0);
        // The check is counted once the number of pending timers is back to at least what it was
        // before the tick.
        ASSERT_TRUE(loop.runUntil([&] { return checks() == check && clock.pendingTimers() >= timers; }))
            << "check " << check;
        EXPECT_EQ(checks(), check);
        EXPECT_EQ(s.state().phase, RecordingPhase::recording) << "after check " << check;
    }
    // 0.9 seconds after check 5 there is no sixth check; 0.1 more seconds complete the second.
    tick(0.9);
    EXPECT_EQ(checks(), 5);
    tick(0.1);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    // The sixth answer, the second miss in a row, ends the take, which is then saved.
    EXPECT_EQ(checks(), 6);
    EXPECT_EQ(s.state().errorMessage, "The selected source is no longer available.");
    EXPECT_TRUE(s.state().target); // only a countdown forgets the source
    EXPECT_EQ(events->sleepWatchers(), 0u); // the monitors went with the take
}

TEST_F(SessionEnd, DisplayAndAreaTargetsHaveNoSourceCheck)
{
    RecordingSession& s = recording(display());
    // Three seconds of recording make no source check for a display target.
    tick(3);
    EXPECT_EQ(sourceChecks, 0);
    // The change to {2} alone ends the take, so the selected display is in the first list but not
    // in the second.
    events->displaysChanged({1, 2});
    EXPECT_EQ(s.state().phase, RecordingPhase::recording);
    events->displaysChanged({2});
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    EXPECT_EQ(s.state().errorMessage, "The selected display disconnected.");
}

TEST_F(SessionEnd, StorageVerdictsWhileRecording)
{
    struct Case {
        const char* name;
        RecordingStorageStatus takeFolder;
        RecordingStorageStatus destination;
        std::optional<std::string_view> message;
    };
    // 67,108,864 bytes is the least that passes on either folder; one byte less gives low disk
    // space. A take folder on a different volume from the destination counts as unavailable.
    const Case cases[] = {
        {"folder gone", RecordingStorageStatus::unavailable(), RecordingStorageStatus::available(kPlentyOfBytes, kVolume),
         kDestinationUnavailableMessage},
        {"other volume", RecordingStorageStatus::available(kPlentyOfBytes, kVolume + 1),
         RecordingStorageStatus::available(kPlentyOfBytes, kVolume), kDestinationUnavailableMessage},
        {"one byte short", RecordingStorageStatus::available(67'108'863, kVolume),
         RecordingStorageStatus::available(kPlentyOfBytes, kVolume), kLowDiskSpaceMessage},
        {"destination short", RecordingStorageStatus::available(kPlentyOfBytes, kVolume),
         RecordingStorageStatus::available(67'108'863, kVolume), kLowDiskSpaceMessage},
        {"exactly enough", RecordingStorageStatus::available(67'108'864, kVolume),
         RecordingStorageStatus::available(67'108'864, kVolume), std::nullopt},
        {"no answer in time", RecordingStorageStatus::unknown(), RecordingStorageStatus::unknown(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start is answered with plenty of space on one volume, so the take begins; then the
        // answer is replaced, per folder, for the case.
        storageAnswer = [](const fs::path&) { return std::optional(RecordingStorageStatus::available(kPlentyOfBytes, kVolume)); };
        RecordingSession& s = recording();
        const fs::path takeFolder = s.files()->directory;
        storageAnswer = [&](const fs::path& folder) { return std::optional(folder == takeFolder ? c.takeFolder : c.destination); };
        tick(3);
        if (c.message) {
            ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
            EXPECT_EQ(s.state().errorMessage, std::string(*c.message));
        } else {
            EXPECT_EQ(s.state().phase, RecordingPhase::recording);
            // With no verdict, the checks keep coming: at least six calls over the 3 seconds.
            EXPECT_GE(storageCalls.size(), 6u);
        }
    }
}

TEST_F(SessionEnd, InterruptionsDuringTheCountdownCancelWithTheirReason)
{
    struct Case {
        const char* name;
        std::function<void(FakeSystemEvents&)> raise;
        std::string message;
        bool targetCleared;
    };
    const Case cases[] = {
        {"app quit", [](FakeSystemEvents& e) { e.processExited(4321); },
         "Recording cancelled before capture started. The selected app quit. Choose a source again before recording.", true},
        {"sleep", [](FakeSystemEvents& e) { e.sleep(); },
         "Recording cancelled before capture started. The computer is going to sleep.", false},
        {"display lost", [](FakeSystemEvents& e) { e.displaysChanged({}); },
         "Recording cancelled before capture started. The selected display disconnected. Choose a source again before "
         "recording.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSessionState initial;
        // A three-second countdown keeps the session in countdown while the events arrive.
        initial.preferences = countdownOf(3);
        RecordingSession& s = make(initial);
        s.selectTarget(app());
        s.start();
        // The app target's process is watched from the start of the countdown.
        EXPECT_EQ(events->watchedPIDs.back(), 4321);
        // The exit of a process other than the recorded app is ignored.
        events->processExited(999); // another process
        EXPECT_EQ(s.state().phase, RecordingPhase::countdown);
        c.raise(*events);
        EXPECT_EQ(s.state().phase, RecordingPhase::idle);
        EXPECT_EQ(s.state().errorMessage, c.message);
        // App quit and display loss clear the target; sleep keeps it.
        EXPECT_EQ(s.state().target.has_value(), !c.targetCleared);
        EXPECT_EQ(events->sleepWatchers(), 0u);
        // The abandoned countdown never starts a capture.
        tick(4, 1);
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(s.state().phase, RecordingPhase::idle);
    }
}

TEST_F(SessionEnd, InterruptionsWhileRecordingSaveTheTakeAndKeepTheFirstReason)
{
    connectedMicrophones.insert("usb-mic");
    RecordingPreferences withMicrophone = countdownOf(0);
    withMicrophone.microphoneID = "usb-mic";
    RecordingSession& s = recording(display(), withMicrophone);
    // Removing a microphone other than the selected one is ignored.
    events->microphoneRemoved("webcam-mic");
    EXPECT_EQ(s.state().phase, RecordingPhase::recording);
    events->microphoneRemoved("usb-mic");
    // The sleep that follows the microphone loss does not replace the first reason, and the take
    // is joined only once.
    events->sleep();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    EXPECT_EQ(s.state().errorMessage, "The selected microphone disconnected. Kestrova did not switch to another microphone.");
    EXPECT_EQ(finalized.size(), 1u);
}

TEST_F(SessionEnd, TheRecordedAppQuittingStopsAndSavesTheTake)
{
    RecordingSession& s = recording(app());
    EXPECT_EQ(events->watchedPIDs, std::vector<pid_t>{4321});
    // Only the exit of the watched process 4321 stops the take.
    events->processExited(999);
    EXPECT_EQ(s.state().phase, RecordingPhase::recording);
    events->processExited(4321);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    EXPECT_EQ(s.state().errorMessage, "The selected app quit.");
    EXPECT_EQ(finalized.size(), 1u);
}

TEST_F(SessionEnd, AnInterruptionWhileResumingStopsOnceTheSegmentRuns)
{
    RecordingSession& s = recording();
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    factoryGate = std::make_shared<Gate>();
    s.resume();
    ASSERT_TRUE(loop.runUntil([&] { return factoryGate->entered(); }));
    // Sleep arrives while the factory is held; the stop waits until the new segment runs, so the
    // saved take has started 2 segments.
    events->sleep();
    EXPECT_EQ(s.state().phase, RecordingPhase::resuming);
    factoryGate->open();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    EXPECT_EQ(finalized.back().startedSegments, 2);
    EXPECT_EQ(s.state().errorMessage, "The computer is going to sleep.");
}

TEST_F(SessionEnd, OnlyTheCurrentCaptureMayInterrupt)
{
    RecordingSession& s = recording();
    const auto first = lastCapture();
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    s.resume();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::recording));
    // The replaced first capture's report is ignored.
    first->interrupt("old capture");
    loop.runPending();
    EXPECT_EQ(s.state().phase, RecordingPhase::recording);
    lastCapture()->interrupt("Recording stopped because the display changed.");
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    EXPECT_EQ(s.state().errorMessage, "Recording stopped because the display changed.");
}

TEST_F(SessionEnd, PausingStopsTheClockAndResumingContinuesFromTheFinishedSegments)
{
    RecordingSession& s = recording();
    // Elapsed time follows the capture's seconds: 1.5 in the first segment, unchanged while
    // paused, and 1.5 plus 0.5 from the second segment gives 2.0.
    lastCapture()->seconds = 1.5;
    tick(0.4);
    EXPECT_DOUBLE_EQ(s.state().elapsed, 1.5);
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    tick(1);
    EXPECT_DOUBLE_EQ(s.state().elapsed, 1.5);
    prepareCapture = [](FakeCapture& capture) { capture.seconds = 0.5; };
    s.resume();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::recording));
    tick(0.4);
    EXPECT_DOUBLE_EQ(s.state().elapsed, 2.0);
}

} // namespace
} // namespace kestrova::app::test_support
