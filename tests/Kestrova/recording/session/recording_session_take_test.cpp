// Starting a take with fake captures, storage answers and clock over real take folders: the
// countdown, the microphone checks, a Stop at each point of starting, segments across pauses,
// the storage limits, a lost source and a take another process holds; and the persisted
// folder lists, at start-up and as they change.
#include "tests/Kestrova/recording/session/session_test_support.h"

#include "Kestrova/recording/recording_session_texts.h"
#include "Kestrova/recording/recording_texts.h"
#include "Kestrova/recording/storage/publishing_markers.h"
#include "tests/support/background_child.h"

#include "presets_model/preferences.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace kestrova::app::test_support {
namespace {

// Parses take.json in the given take folder and returns its startedSegments field as a number;
// at() throws if the field is absent, so a manifest without it fails the test with an exception
// rather than reading as zero.
std::int64_t manifestCount(const fs::path& folder)
{
    return nlohmann::json::parse(test::readFile(folder / "take.json")).at("startedSegments").get<std::int64_t>();
}

using SessionStart = SessionTest;

TEST_F(SessionStart, CountdownRunsThreeTwoOneZeroThenStartsAndZeroStartsAtOnce)
{
    RecordingSessionState initial;
    initial.preferences = countdownOf(3);
    RecordingSession& s = make(initial);
    s.selectTarget(display());
    std::vector<std::int64_t> seen;
    // The observer keeps only a new countdownRemaining value, so repeated notifications carrying
    // the same number during the countdown phase add nothing to seen.
    s.addObserver([&] {
        if (s.state().phase == RecordingPhase::countdown && (seen.empty() || seen.back() != s.state().countdownRemaining))
            seen.push_back(s.state().countdownRemaining);
    });
    s.start();
    loop.runPending();
    EXPECT_EQ(s.state().phase, RecordingPhase::countdown);
    // Each second is split into 0.999 s and 0.001 s so the number can be checked just before its
    // boundary: in the first pass the clock stands at 0.999 and countdownRemaining must still be
    // 3, then the extra millisecond lets the tick to 2 fire.
    for (int second = 0; second < 3; ++second) {
        clock.advance(0.999);
        loop.runPending();
        EXPECT_EQ(s.state().countdownRemaining, 3 - second) << "before second " << second + 1;
        clock.advance(0.001);
        loop.runPending();
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 2, 1, 0}));
    // After the tick to 0 the session leaves the countdown by itself, and exactly one capture
    // request goes out, naming the first segment file.
    EXPECT_TRUE(runUntilPhase(RecordingPhase::recording));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url.filename(), "segment-00000.mp4");

    // A countdown of 0 reaches the capture without any timer.
    session.reset();
    RecordingSession& at = make();
    at.selectTarget(display());
    at.start();
    EXPECT_TRUE(runUntilPhase(RecordingPhase::recording)); // the clock never moved
}

// Record needs a source: without one nothing counts down and nothing is captured.
TEST_F(SessionStart, RecordWithoutASourceDoesNothing)
{
    RecordingSession& s = make();
    s.start();
    loop.runPending();
    EXPECT_EQ(s.state().phase, RecordingPhase::idle);
    // activePreferences stays empty, so start() took no snapshot of the preferences before
    // refusing.
    EXPECT_FALSE(s.state().activePreferences);
    EXPECT_TRUE(requests.empty());
}

TEST_F(SessionStart, MicrophoneMissingOrRefusedFailsWithItsText)
{
    // Both sessions use the same preferences naming "usb-mic"; the first runs with no such
    // microphone connected, the second after the fixture lists it as connected.
    RecordingPreferences withMicrophone = countdownOf(3);
    withMicrophone.microphoneID = "usb-mic";
    RecordingSessionState initial;
    initial.preferences = withMicrophone;

    RecordingSession& missing = make(initial);
    missing.selectTarget(display());
    missing.start();
    // The waiting flag is already set when start() returns, yet with the microphone absent no
    // permission question is asked, as the empty microphoneAnswers shows, and the failure carries
    // no Settings remedy.
    EXPECT_TRUE(missing.state().waitingForMicrophonePermission);
    EXPECT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(missing.state().errorMessage, std::string(kMissingMicrophoneMessage));
    EXPECT_EQ(missing.state().settingsRemedy, std::nullopt);
    EXPECT_TRUE(microphoneAnswers.empty());

    connectedMicrophones.insert("usb-mic");
    RecordingSession& refused = make(initial);
    refused.selectTarget(display());
    refused.start();
    loop.runPending();
    // With the microphone connected the session asks exactly once; the reply callback waits in
    // microphoneAnswers until the test calls it.
    ASSERT_EQ(microphoneAnswers.size(), 1u);
    // The countdown waits for the answer.
    clock.advance(5);
    loop.runPending();
    EXPECT_EQ(refused.state().countdownRemaining, 3);
    EXPECT_TRUE(refused.state().waitingForMicrophonePermission);
    // The refusal takes effect inside the callback, with no loop turn, and no take folder has been
    // made by then.
    microphoneAnswers[0](false);
    EXPECT_EQ(refused.state().phase, RecordingPhase::failed);
    EXPECT_EQ(refused.state().errorMessage,
              "Microphone access is off. Enable it in Sound Settings, or record with Microphone Off.");
    EXPECT_EQ(refused.state().settingsRemedy, RecordingSettingsRemedy::microphone);
    EXPECT_FALSE(refused.state().waitingForMicrophonePermission);
    EXPECT_TRUE(takeFolders().empty());

    // A countdown abandoned while the question is open: the late answer belongs to no take.
    microphoneAnswers.clear();
    refused.start();
    loop.runPending();
    // Stop during the open question returns to idle at once; the second start asks again, which is
    // why two callbacks are pending.
    refused.stop();
    EXPECT_EQ(refused.state().phase, RecordingPhase::idle);
    refused.start();
    loop.runPending();
    ASSERT_EQ(microphoneAnswers.size(), 2u);
    // The stale refusal from the abandoned countdown leaves the new countdown as it was, and only
    // the current answer at index 1 clears the waiting flag.
    microphoneAnswers[0](false);
    EXPECT_EQ(refused.state().phase, RecordingPhase::countdown);
    EXPECT_TRUE(refused.state().waitingForMicrophonePermission);
    microphoneAnswers[1](true);
    EXPECT_FALSE(refused.state().waitingForMicrophonePermission);
    EXPECT_EQ(refused.state().phase, RecordingPhase::countdown);
}

TEST_F(SessionStart, StopDuringTheDestinationCheckCreatesNothing)
{
    // An empty answer leaves the storage check pending; its reply callback shows up in
    // heldStorage, so the test chooses when and how the check answers.
    storageAnswer = [](const fs::path&) { return std::optional<RecordingStorageStatus>(); };
    RecordingSession& s = make();
    s.selectTarget(display());
    s.start();
    ASSERT_TRUE(loop.runUntil([&] { return heldStorage.size() == 1; }));
    EXPECT_EQ(s.state().phase, RecordingPhase::starting);
    EXPECT_TRUE(storageCalls[0].createDirectory); // the default folder may be made
    // Stop cannot finish while the check is pending: the phase stays starting until the reply
    // arrives, and even a reply with plenty of space then ends in idle, with no take folder and no
    // capture request.
    s.stop();
    EXPECT_EQ(s.state().phase, RecordingPhase::starting);
    heldStorage[0](RecordingStorageStatus::available(kPlentyOfBytes, kVolume));
    EXPECT_EQ(s.state().phase, RecordingPhase::idle);
    EXPECT_FALSE(s.state().activePreferences);
    EXPECT_TRUE(takeFolders().empty());
    EXPECT_TRUE(requests.empty());
}

TEST_F(SessionStart, StopWhileTheTakeFolderIsCheckedKeepsTheListedTake)
{
    // Only the check of a folder whose parent is root, that is the take folder in the recovery
    // root, is held; the destination check answers at once, so by the time a check is held the
    // take folder and its manifest already exist.
    storageAnswer = [this](const fs::path& folder) {
        return folder.parent_path() == root ? std::optional<RecordingStorageStatus>()
                                            : std::optional(RecordingStorageStatus::available(kPlentyOfBytes, kVolume));
    };
    RecordingSession& s = make();
    s.selectTarget(display());
    s.start();
    ASSERT_TRUE(loop.runUntil([&] { return heldStorage.size() == 1; }));
    // Stopping here leaves the folder with only take.json, listed as unfinished and set as the
    // recovery directory, and nothing is captured.
    s.stop();
    heldStorage[0](RecordingStorageStatus::available(kPlentyOfBytes, kVolume));
    EXPECT_EQ(s.state().phase, RecordingPhase::idle);
    const auto folders = takeFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(test::folderEntries(folders[0]), std::vector<std::string>{"take.json"});
    EXPECT_EQ(s.state().unfinishedTakes, folders);
    EXPECT_EQ(s.state().recoveryDirectory, folders[0]);
    EXPECT_TRUE(requests.empty());
}

TEST_F(SessionStart, StopWhileTheCaptureStartsSavesTheTakeAtOnce)
{
    // The gate holds capture creation: entered() reports that the factory is waiting inside it,
    // and open() lets it go on.
    factoryGate = std::make_shared<Gate>();
    RecordingSession& s = make();
    s.selectTarget(display());
    s.start();
    ASSERT_TRUE(loop.runUntil([&] { return factoryGate->entered(); }));
    // Stop arrives while the capture is being made; the phase stays starting, and once the gate
    // opens the take runs through recording and finishing to saved with one finalized segment.
    s.stop();
    EXPECT_EQ(s.state().phase, RecordingPhase::starting);
    factoryGate->open();
    // The observer is attached after stop(), so the first phase it records is the starting phase
    // the session is still in.
    std::vector<RecordingPhase> phases;
    s.addObserver([&] {
        if (phases.empty() || phases.back() != s.state().phase)
            phases.push_back(s.state().phase);
    });
    EXPECT_TRUE(runUntilPhase(RecordingPhase::saved)) << s.state().errorMessage.value_or("");
    EXPECT_EQ(phases, (std::vector{RecordingPhase::starting, RecordingPhase::recording, RecordingPhase::finishing,
                                   RecordingPhase::saved}));
    ASSERT_EQ(finalized.size(), 1u);
    EXPECT_EQ(finalized[0].startedSegments, 1);
    EXPECT_EQ(s.state().savedURL, finalized[0].destination);
}

TEST_F(SessionStart, TwoPausesMakeThreeSegmentsCountedInTheManifest)
{
    // recording() yields a session already recording its first segment, as the folder listing
    // below shows, with its take listed as unfinished.
    RecordingSession& s = recording();
    ASSERT_TRUE(s.files());
    const fs::path folder = s.files()->directory;
    EXPECT_EQ(s.state().unfinishedTakes, std::vector{folder});
    const std::string name = s.files()->destination.filename().string();
    // "Recording " is 10 characters and ".mp4" is 4, so a total of 40 leaves exactly 26 characters
    // between them.
    EXPECT_TRUE(name.starts_with("Recording ") && name.ends_with(".mp4") && name.size() == 40) << name;
    // The destination's parent equals the canonical form of the fixture's destination, so the
    // session keeps a resolved path.
    EXPECT_EQ(s.files()->destination.parent_path(), fs::canonical(destination));
    EXPECT_EQ(s.files()->expectedAudioTrackCount, 0);

    for (int pause = 0; pause < 2; ++pause) {
        s.pause();
        EXPECT_EQ(s.state().phase, RecordingPhase::pausing);
        ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
        EXPECT_FALSE(s.hasCapture());
        // The fake capture counts 2 s per segment, so elapsed reads 2 s after the first pause, 4 s
        // after the second and 6 s after the stop.
        EXPECT_DOUBLE_EQ(s.state().elapsed, 2.0 * (pause + 1)); // segments of 2 s each
        // Settings edited during the take reach only the next take.
        RecordingPreferences edited = s.state().preferences;
        edited.framesPerSecond = 60;
        // framesPerSecond goes to 60 here, yet the third request below still carries 30.
        s.setPreferences(edited);
        s.resume();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::recording)) << s.state().errorMessage.value_or("");
    }
    EXPECT_EQ(test::folderEntries(folder),
              (std::vector<std::string>{"segment-00000.mp4", "segment-00001.mp4", "segment-00002.mp4", "take.json"}));
    EXPECT_EQ(manifestCount(folder), 3);
    EXPECT_EQ(s.segmentIndex(), 3);
    // Every later segment keeps the first capture's size.
    ASSERT_EQ(requests.size(), 3u);
    // The first request leaves the size open; the third carries 1280 by 720.
    EXPECT_EQ(requests[0].outputSize, std::nullopt);
    EXPECT_EQ(requests[2].outputSize, (RecordingSize{1280, 720}));
    EXPECT_EQ(requests[2].preferences.framesPerSecond, 30);

    s.stop();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved));
    ASSERT_EQ(finalized.size(), 1u);
    EXPECT_EQ(finalized[0].startedSegments, 3);
    EXPECT_TRUE(finalizedUnderLease[0]); // joined under the take's lease
    EXPECT_DOUBLE_EQ(s.state().elapsed, 6.0);
    EXPECT_TRUE(s.state().unfinishedTakes.empty());
    // The last write under the unfinished-takes key is an empty list, so the saved take leaves the
    // persisted list.
    EXPECT_EQ(stored[std::string(kUnfinishedTakesKey)].back(), std::vector<std::string>{});
}

TEST_F(SessionStart, FreeSpaceLimitIsSixtyFourMebibytes)
{
    struct Case {
        std::int64_t bytes;
        std::optional<std::string_view> message;
    };
    // 64 MiB is 67,108,864 bytes: one byte less fails with the low-space text, while exactly 64
    // MiB starts recording.
    const Case cases[] = {{67'108'863, kLowDiskSpaceMessage}, {67'108'864, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The lambda refers to c, so the session is reset at the end of each pass, before c moves
        // on to the next case.
        storageAnswer = [&](const fs::path&) { return std::optional(RecordingStorageStatus::available(c.bytes, kVolume)); };
        RecordingSession& s = make();
        s.selectTarget(display());
        s.start();
        ASSERT_TRUE(loop.runUntil([&] {
            return s.state().phase == RecordingPhase::recording || s.state().phase == RecordingPhase::failed;
        }));
        if (c.message)
            EXPECT_EQ(s.state().errorMessage, std::string(*c.message));
        else
            EXPECT_EQ(s.state().phase, RecordingPhase::recording);
        session.reset();
    }
}

TEST_F(SessionStart, StorageAnswersThatStopTheFirstSegment)
{
    struct Case {
        const char* name;
        RecordingStorageStatus status;
        std::string_view message;
    };
    // The two statuses map to different texts, and in both cases no take folder is left behind.
    const Case cases[] = {
        {"unavailable", RecordingStorageStatus::unavailable(), kDestinationUnavailableMessage},
        {"no answer in time", RecordingStorageStatus::unknown(), kDestinationCheckFailedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storageAnswer = [&](const fs::path&) { return std::optional(c.status); };
        RecordingSession& s = make();
        s.selectTarget(display());
        s.start();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
        EXPECT_EQ(s.state().errorMessage, std::string(c.message));
        EXPECT_TRUE(takeFolders().empty());
        session.reset();
    }
}

// The destination passes; the recovery root, checked after the take folder was made, refuses.
TEST_F(SessionStart, ATakeFolderRefusedBeforeTheFirstCaptureLeavesNothing)
{
    struct Case {
        const char* name;
        RecordingStorageStatus status;
        std::string_view message;
    };
    const Case cases[] = {
        {"nearly full", RecordingStorageStatus::available(67'108'863, kVolume), kLowDiskSpaceMessage},
        {"unavailable", RecordingStorageStatus::unavailable(), kDestinationUnavailableMessage},
        {"no answer in time", RecordingStorageStatus::unknown(), kDestinationCheckFailedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks of the destination pass; only the check of the take folder under root answers
        // with the case's status.
        storageAnswer = [&](const fs::path& folder) {
            return std::optional(folder.parent_path() == root ? c.status
                                                              : RecordingStorageStatus::available(kPlentyOfBytes, kVolume));
        };
        // Cleared so that back() below reads only this case's writes.
        stored.clear();
        RecordingSession& s = make();
        s.selectTarget(display());
        s.start();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
        EXPECT_EQ(s.state().errorMessage, std::string(c.message));
        // The last storage check was of a folder under root, so the failure came from the
        // take-folder check, after the folder had been made.
        EXPECT_EQ(storageCalls.back().folder.parent_path(), root);
        EXPECT_TRUE(takeFolders().empty());
        EXPECT_TRUE(s.state().unfinishedTakes.empty());
        EXPECT_EQ(stored[std::string(kUnfinishedTakesKey)].back(), std::vector<std::string>{});
        EXPECT_FALSE(s.state().recoveryDirectory);
        EXPECT_FALSE(s.files());
        EXPECT_TRUE(requests.empty());
        // The refused folder is gone without anything being trashed, and canBeginTake shows
        // nothing is left that would block the next take.
        EXPECT_TRUE(trashed.empty());
        EXPECT_TRUE(s.canBeginTake());
        session.reset();
    }
}

// A recovery folder that another user could reach is refused with the system's sentence; the
// log says which folder is at fault and why, which the sentence does not.
TEST_F(SessionStart, AnUnsafeRecoveryFolderIsRefusedAndTheLogNamesTheFolderAndTheReason)
{
    // open is made 0777 and open/data 0755, and root 0755: the first case refuses root's own mode,
    // the second puts the root under open/data, whose parent anyone may write.
    const fs::path open = dir / "open";
    fs::create_directories(open / "data");
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((open / "data").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    struct Case {
        const char* name;
        fs::path root;
        std::string logged;
    };
    const Case cases[] = {
        {"a root made 0755", root, root.string() + " has mode 0755, not 0700: Permission denied"},
        {"below a folder everyone may write", open / "data" / "root",
         open.string() + ", above " + (open / "data").string()
             + ", has mode 0777, writable by other users: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = c.root;
        log->clear();
        RecordingSession& s = make();
        s.selectTarget(display());
        s.start();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
        EXPECT_EQ(s.state().errorMessage, "Permission denied.");
        // The log holds exactly one message naming the folder and its mode, while the user sees
        // only "Permission denied.".
        EXPECT_EQ(log->messages(), std::vector<std::string>{"recording could not start: " + c.logged});
        EXPECT_TRUE(requests.empty());
        // In the second case the root is never created below the world-writable folder.
        EXPECT_FALSE(fs::exists(open / "data" / "root"));
        session.reset();
    }
}

TEST_F(SessionStart, AVolumeChangedWhilePausedFailsTheResumeAndKeepsTheSegments)
{
    RecordingSession& s = recording();
    const fs::path folder = s.files()->directory;
    s.pause();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
    // Same free space but a different volume for the destination; on resume this counts as the
    // destination being unavailable.
    storageAnswer = [](const fs::path&) { return std::optional(RecordingStorageStatus::available(kPlentyOfBytes, kVolume + 1)); };
    s.resume();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(s.state().errorMessage, std::string(kDestinationUnavailableMessage));
    // The failed resume keeps the first segment and the manifest, keeps the take listed and set
    // for recovery, and needsStopRetry stays false.
    EXPECT_EQ(test::folderEntries(folder), (std::vector<std::string>{"segment-00000.mp4", "take.json"}));
    EXPECT_EQ(s.state().unfinishedTakes, std::vector{folder});
    EXPECT_EQ(s.state().recoveryDirectory, folder);
    EXPECT_FALSE(s.state().needsStopRetry);
}

TEST_F(SessionStart, ASourceGoneBeforeTheFirstCaptureTrashesTheEmptyTake)
{
    // Capture creation fails with sourceUnavailable: the session clears the target and output
    // size, and moves the empty take folder to the trash, exactly one entry, instead of keeping it
    // for recovery.
    factoryFailure = RecordingError::of(RecordingError::Code::sourceUnavailable);
    RecordingSession& s = make();
    s.selectTarget(window());
    s.start();
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(s.state().errorMessage, std::string(kSourceUnavailableMessage));
    EXPECT_FALSE(s.state().target);
    EXPECT_FALSE(s.state().outputSize);
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_TRUE(takeFolders().empty());
    EXPECT_TRUE(s.state().unfinishedTakes.empty());
    EXPECT_FALSE(s.state().recoveryDirectory);
    EXPECT_TRUE(s.canBeginTake());
}

TEST_F(SessionStart, ATakeLockedByAnotherProcessFailsWithTheInUseText)
{
    // As above, the take-folder check is held, so the folder and its manifest exist while the test
    // places a lock on it.
    storageAnswer = [this](const fs::path& folder) {
        return folder.parent_path() == root ? std::optional<RecordingStorageStatus>()
                                            : std::optional(RecordingStorageStatus::available(kPlentyOfBytes, kVolume));
    };
    RecordingSession& s = make();
    s.selectTarget(display());
    s.start();
    ASSERT_TRUE(loop.runUntil([&] { return heldStorage.size() == 1; }));
    const fs::path folder = s.files()->directory;
    // flock takes an exclusive lock on the folder without waiting and runs the shell command,
    // which prints held and then sleeps; waitForLine makes sure the lock is in place before the
    // check is answered.
    test::BackgroundChild holder("/usr/bin/flock", {"--exclusive", "--nonblock", folder.string(), "-c", "echo held; exec sleep 60"});
    ASSERT_TRUE(holder.waitForLine("held")) << holder.output();

    // Once the check answers, the session finds the folder held and fails with the in-use text;
    // only take.json remains and no capture is requested.
    heldStorage[0](RecordingStorageStatus::available(kPlentyOfBytes, kVolume));
    ASSERT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_EQ(s.state().errorMessage, std::string(kRecordingInUseMessage));
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{"take.json"});
    EXPECT_TRUE(requests.empty());
}

TEST_F(SessionStart, ACaptureThatWillNotStopAsksForAStopFirst)
{
    // prepareCapture is applied to the fake capture, whose stop then fails with a timeout.
    prepareCapture = [](FakeCapture& capture) {
        capture.stopResult = std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::timedOut)));
    };
    RecordingSession& s = recording();
    // The interruption tries to stop the capture; when that stop fails, the message joins the
    // sleeping text, the timeout text and a request to stop first.
    s.handleInterruption(std::string(kComputerSleepingMessage), false);
    EXPECT_TRUE(runUntilPhase(RecordingPhase::failed));
    EXPECT_TRUE(s.state().needsStopRetry);
    EXPECT_EQ(s.state().errorMessage, std::string(kComputerSleepingMessage) + " " + std::string(kTimedOutMessage)
                                          + " Stop capture before starting or recovering another take.");
    // While the stop has not succeeded, Stop stays possible, no take may begin and the active
    // preferences are kept.
    EXPECT_TRUE(s.canStop());
    EXPECT_FALSE(s.canBeginTake());
    EXPECT_TRUE(s.state().activePreferences);
}

// The persisted lists.

class SessionLists : public SessionTest {
protected:
    // Opens a Preferences backed by preferences.json in the test folder on first use, so every
    // call within a test shares one instance.
    presets::Preferences& store()
    {
        if (!m_store)
            m_store = std::make_unique<presets::Preferences>(dir / "preferences.json");
        return *m_store;
    }
    // Stores the paths as an array of strings under key, the shape loadInitialState reads.
    void storeList(std::string_view key, const std::vector<std::string>& paths)
    {
        presets::PreferenceValue::Array array;
        for (const auto& path : paths)
            array.emplace_back(path);
        store().set(std::string(key), array);
    }
    // Makes a take folder under in and writes a manifest with zero started segments pointing at
    // destination/Recording.mp4; EXPECT_TRUE is used because ASSERT_* needs a function returning
    // void.
    fs::path takeWithManifest(const fs::path& in)
    {
        const auto folder = recording_folders::makeTakeFolder(in);
        EXPECT_TRUE(folder);
        RecordingFiles take;
        take.directory = *folder;
        take.destination = destination / "Recording.mp4";
        EXPECT_TRUE(take.writeManifest(0));
        return *folder;
    }

private:
    std::unique_ptr<presets::Preferences> m_store;
};

TEST_F(SessionLists, StartUpKeepsWhatMayStillBeUnfinished)
{
    // The fixtures: published finished publishing under root, publishedElsewhere finished under
    // another private root, held is locked during the load, missing does not exist,
    // "relative/take" is not absolute, and unlisted is under root but not in the stored list.
    const fs::path published = takeWithManifest(root);
    {
        auto lease = recording_folders::acquireLease(published);
        ASSERT_TRUE(lease);
        auto marker = recording_folders::beginPublishing(**lease);
        ASSERT_TRUE(marker);
        ASSERT_TRUE(recording_folders::finishPublishing(**lease, *marker));
    }
    const fs::path elsewhereRoot = dir / "elsewhere";
    ASSERT_TRUE(recording_folders::ensurePrivateRoot(elsewhereRoot));
    const fs::path publishedElsewhere = takeWithManifest(elsewhereRoot);
    {
        auto lease = recording_folders::acquireLease(publishedElsewhere);
        auto marker = recording_folders::beginPublishing(**lease);
        ASSERT_TRUE(recording_folders::finishPublishing(**lease, *marker));
    }
    const fs::path held = takeWithManifest(root);
    const fs::path missing = root / "Unfinished Recording 0A1B2C3D-0000-4000-8000-000000000009";
    storeList(kUnfinishedTakesKey, {"relative/take", published.string(), publishedElsewhere.string(), held.string(),
                                    missing.string()});
    storeList(kCleanupDirectoriesKey, {"/tmp/leftovers", "not-absolute"});
    const fs::path unlisted = takeWithManifest(root);

    RecordingSessionState state;
    {
        // The flock child holds held only inside this block, so it is locked during the first load
        // and free for the second.
        test::BackgroundChild holder("/usr/bin/flock", {"--exclusive", "--nonblock", held.string(), "-c", "echo held; exec sleep 60"});
        ASSERT_TRUE(holder.waitForLine("held")) << holder.output();
        state = RecordingSession::loadInitialState(store(), root);
    }
    // The relative entry and the take published under root are dropped, the other listed paths
    // keep their order, and unlisted, found in root, is added at the end.
    EXPECT_EQ(state.unfinishedTakes, (std::vector<fs::path>{publishedElsewhere, held, missing, unlisted}));
    // Of the cleanup paths only the absolute one is kept.
    EXPECT_EQ(state.cleanupDirectories, std::vector<fs::path>{"/tmp/leftovers"});
    // The found take is not stored back.
    EXPECT_EQ(store().arrayValue(kUnfinishedTakesKey)->size(), 5u);

    storeList(kCleanupDirectoriesKey, {});
    // A value that is not an array is read as no list at all, so the takes come from the root
    // alone: held, no longer locked, and unlisted.
    store().set(std::string(kUnfinishedTakesKey), presets::PreferenceValue(std::string("not a list")));
    const RecordingSessionState malformed = RecordingSession::loadInitialState(store(), root);
    // Both are found in the root now, in listing order.
    EXPECT_THAT(malformed.unfinishedTakes, ::testing::UnorderedElementsAre(held, unlisted));
    EXPECT_TRUE(malformed.cleanupDirectories.empty());
}

// stored keeps every write per key in order, with nullopt for a removed key.
TEST_F(SessionLists, WritersStoreTheWholeListOnlyWhenItChanges)
{
    RecordingSessionState initial;
    initial.cleanupDirectories = {"/a"};
    RecordingSession& s = make(initial);
    const std::string unfinished(kUnfinishedTakesKey);
    const std::string cleanup(kCleanupDirectoriesKey);

    // The second remember of the same path adds no write.
    s.rememberUnfinishedTake("/takes/one");
    s.rememberUnfinishedTake("/takes/one");
    EXPECT_EQ(stored[unfinished], (std::vector<std::optional<std::vector<std::string>>>{std::vector<std::string>{"/takes/one"}}));
    s.forgetUnfinishedTake("/takes/other");
    s.forgetUnfinishedTake("/takes/one");
    ASSERT_EQ(stored[unfinished].size(), 3u);
    EXPECT_EQ(stored[unfinished][1], std::vector<std::string>{"/takes/one"});
    EXPECT_EQ(stored[unfinished][2], std::vector<std::string>{});

    // Neither nullopt nor the already-listed /a writes anything; /b writes the whole list, old
    // entry first.
    s.saveCleanupDirectories(std::nullopt);
    s.saveCleanupDirectories(fs::path("/a"));
    EXPECT_TRUE(stored[cleanup].empty());
    s.saveCleanupDirectories(fs::path("/b"));
    EXPECT_EQ(stored[cleanup].back(), (std::vector<std::string>{"/a", "/b"}));
    // Dismissing removes one path and writes what remains; dismissing the last removes the key
    // rather than storing an empty list.
    s.dismissCleanupNotice("/a");
    EXPECT_EQ(stored[cleanup].back(), std::vector<std::string>{"/b"});
    s.dismissCleanupNotice("/b");
    EXPECT_EQ(stored[cleanup].back(), std::nullopt); // the key goes
    EXPECT_TRUE(s.state().cleanupDirectories.empty());

    // Not while a take runs.
    s.saveCleanupDirectories(fs::path("/c"));
    s.selectTarget(display());
    s.start();
    // Counts the writes once the take has started, so a dismiss during the take can be seen to add
    // none.
    const auto writes = stored[cleanup].size();
    s.dismissCleanupNotice("/c");
    EXPECT_EQ(stored[cleanup].size(), writes);
    // /c stays in the state as well as in the store.
    EXPECT_EQ(s.state().cleanupDirectories, std::vector<fs::path>{"/c"});
    s.stop();
    EXPECT_EQ(s.state().phase, RecordingPhase::idle);
}


TEST_F(SessionLists, TheApplicationsSessionKeepsItsListsInTheUserPreferences)
{
    RecordingPreferences preferences;
    preferences.countdown = 5;
    // The countdown and a cleanup path are put in the store first, so makeDefault must read both
    // back from it.
    preferences.store(store());
    storeList(kCleanupDirectoriesKey, {"/leftovers"});
    RecordingSessionServices services;
    services.preferences = &store();
    services.folders.home = dir / "home";
    services.postToMain = [this](std::function<void()> fn) { loop.post(std::move(fn)); };
    services.systemEvents = events;
    // makeDefault builds the session from the services alone: the preference store, the home
    // folder, posting to the test loop and the system events.
    auto made = RecordingSession::makeDefault(services);
    RecordingSession& s = *made;
    EXPECT_EQ(s.state().preferences.countdown, 5);
    EXPECT_EQ(s.state().cleanupDirectories, std::vector<fs::path>{"/leftovers"});
    EXPECT_TRUE(s.state().unfinishedTakes.empty());
    EXPECT_FALSE(fs::exists(dir / "home" / ".local" / "share" / "kestrova")); // made only when a take needs it

    // Writes go straight to the preference store: the duplicate remember leaves a single entry,
    // and dismissing the only cleanup path removes the key.
    s.rememberUnfinishedTake("/takes/one");
    s.rememberUnfinishedTake("/takes/one");
    const auto listed = store().arrayValue(kUnfinishedTakesKey);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, presets::PreferenceValue::Array{presets::PreferenceValue(std::string("/takes/one"))});
    s.dismissCleanupNotice("/leftovers");
    EXPECT_FALSE(store().contains(kCleanupDirectoriesKey));
}


TEST_F(SessionLists, ATakeLeftPausedByAnEndedProcessIsOfferedAndRecoveredAtTheNextStart)
{
    RecordingSession& s = recording();
    // The first pause is resumed and the second is not, so the take ends paused with two segments
    // on disk.
    for (int pause = 0; pause < 2; ++pause) {
        s.pause();
        ASSERT_TRUE(runUntilPhase(RecordingPhase::paused));
        if (pause == 0) {
            s.resume();
            ASSERT_TRUE(runUntilPhase(RecordingPhase::recording));
        }
    }
    const fs::path folder = s.files()->directory;
    session.reset(); // the process ends without a Stop

    // Since no Stop ran, the manifest and the listed folder remain, and loadInitialState offers
    // exactly that folder.
    RecordingSessionState next = RecordingSession::loadInitialState(store(), root);
    ASSERT_EQ(next.unfinishedTakes, std::vector{folder});
    RecordingSession& relaunched = make(next);
    // Recovery joins the two segments, hence "2 saved parts", and the recovered take leaves the
    // unfinished list.
    relaunched.recover(folder);
    ASSERT_TRUE(runUntilPhase(RecordingPhase::saved)) << relaunched.state().errorMessage.value_or("");
    EXPECT_EQ(relaunched.state().recoverySummary, "Recovered recording from 2 saved parts.");
    EXPECT_TRUE(relaunched.state().unfinishedTakes.empty());
}

} // namespace
} // namespace kestrova::app::test_support
