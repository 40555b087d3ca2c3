// The recording session's own operations: choosing a source with and without screen access,
// selecting and rejecting targets, failures, the quit request and its reply, and what
// observers and the preferences store see.
#include "Kestrova/recording/recording_session.h"

#include "Kestrova/recording/recording_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace kestrova::app {
namespace {

// Effects whose answers the test sets and whose content load completes when the test says.
struct FakeDesktop {
    // What screenAccess answers; a case sets it before calling choose to simulate a declined or
    // missing screen-sharing service.
    RecordingScreenAccess access = RecordingScreenAccess::granted;
    // Completions are held here instead of running at once, so a test can inspect the selecting
    // phase before the load ends.
    std::vector<std::function<void(RecordingSessionEffects::ContentResult)>> pendingLoads;
    std::vector<RecordingPreferences> saved;
    std::vector<RecordingMicrophone> microphones;
    // Filled when the session registers through watchMicrophones; calling it simulates a device
    // change.
    std::function<void()> microphonesChanged;
    // Shows whether a choice got far enough to ask for screen access.
    int screenAccessCalls = 0;

    // The lambdas capture this, so the FakeDesktop must outlive the session; the fixture declares
    // desktop before session, so it is destroyed after it.
    RecordingSessionEffects effects()
    {
        return {
            .savePreferences = [this](const RecordingPreferences& preferences) { saved.push_back(preferences); },
            .screenAccess =
                [this] {
                    ++screenAccessCalls;
                    return access;
                },
            .loadShareableContent = [this](auto completion) { pendingLoads.push_back(std::move(completion)); },
            .discoverMicrophones = [this] { return microphones; },
            .screenScale = [](std::uint32_t) { return std::optional(2.0); },
            .watchMicrophones =
                [this](std::function<void()> changed) {
                    microphonesChanged = std::move(changed);
                    return std::make_shared<int>(0);
                },
        };
    }

    void completeLoad(RecordingSessionEffects::ContentResult result)
    {
        // Exactly one load must be pending; a second choice that queued its own load would show up
        // here.
        ASSERT_EQ(pendingLoads.size(), 1u);
        auto completion = std::move(pendingLoads.front());
        // Cleared before the completion runs, so a load the completion itself starts is not wiped.
        pendingLoads.clear();
        completion(std::move(result));
    }
};

// Display 1 is 1512 × 982 and window 7 is 800 × 600, as in the size tests.
const RecordingShareableContent kContent{.displays = {{1, {1512, 982}}}, .windows = {{7, {800, 600}}}};

RecordingTarget displayTarget()
{
    // Display mode on display 1, with the window, app and area fields empty.
    return {RecordingMode::display, 1, std::nullopt, std::nullopt, std::nullopt, "Built-in Display"};
}

class RecordingSessionTest : public ::testing::Test {
protected:
    // Replaces any earlier session, and routes its logger through the fixture's router so the
    // memory sink sees its messages.
    RecordingSession& make(RecordingSessionState initial = {})
    {
        session = std::make_unique<RecordingSession>(desktop.effects(), std::move(initial),
                                                     base::Logger("com.kestrova.app", "recording", &router));
        return *session;
    }

    // Starts a choice and returns where its answer lands.
    std::shared_ptr<std::optional<bool>> choose()
    {
        // Shared so the answer outlives the callback; nullopt means the session has not answered
        // yet.
        auto answer = std::make_shared<std::optional<bool>>();
        session->chooseSource([answer](bool loaded) { *answer = loaded; });
        return answer;
    }

    FakeDesktop desktop;
    std::shared_ptr<base::MemoryLogSink> log = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    std::unique_ptr<RecordingSession> session;

    // Sinks are set before any test calls make, so every session message reaches log.
    void SetUp() override { router.setSinks({log}); }
};

TEST_F(RecordingSessionTest, ChoosingASourceLoadsContentThroughSelecting)
{
    RecordingSession& s = make();
    // A target and an earlier failure are set first, so the test shows a new choice clears the
    // error and remedy but keeps the target.
    s.selectTarget(displayTarget());
    s.fail("Earlier failure.", RecordingSettingsRemedy::microphone);

    const auto answer = choose();
    EXPECT_EQ(s.state().phase, RecordingPhase::selecting);
    EXPECT_EQ(s.state().errorMessage, std::nullopt);
    EXPECT_EQ(s.state().settingsRemedy, std::nullopt);
    EXPECT_EQ(s.state().content, std::nullopt);
    EXPECT_EQ(*answer, std::nullopt);

    // Completing with kContent answers true and returns the session to idle.
    desktop.completeLoad(kContent);
    EXPECT_EQ(*answer, true);
    EXPECT_EQ(s.state().phase, RecordingPhase::idle);
    EXPECT_EQ(s.state().content, kContent);
    EXPECT_EQ(s.state().target, displayTarget());
    EXPECT_EQ(s.statusText(), "Ready to record");
    // Worked size: display 1 is 1512 × 982 at scale 2, giving 3024 × 1964. The default maximum of
    // 1920 scales the height to 1964 × 1920 / 3024 = 1246.98, shown truncated as 1246, at the
    // default 30 fps.
    EXPECT_EQ(s.outputSizeText(), "H.264 \u00B7 1920 \u00D7 1246 pixels \u00B7 30 fps");
}

TEST_F(RecordingSessionTest, WithoutScreenAccessTheChoiceFailsWithTheDesktopsSentence)
{
    const std::pair<RecordingScreenAccess, std::string_view> cases[] = {
        {RecordingScreenAccess::declined, "Allow screen sharing for Kestrova when the desktop asks, then try again."},
        {RecordingScreenAccess::unavailable,
         "Screen recording needs an X11 session or a desktop with screen-sharing support."},
    };
    for (const auto& [access, message] : cases) {
        SCOPED_TRACE(std::string(message));
        log->clear();
        RecordingSessionState initial;
        // Stale content, output size and target are seeded so the failure can be shown to clear
        // all three.
        initial.content = kContent;
        initial.outputSize = RecordingSize{10, 10};
        initial.target = displayTarget();
        RecordingSession& s = make(initial);
        desktop.access = access;

        const auto answer = choose();
        EXPECT_EQ(*answer, false);
        // Screen access is checked before any load, so a refusal answers false at once and queues
        // nothing.
        EXPECT_TRUE(desktop.pendingLoads.empty());
        EXPECT_EQ(s.state().phase, RecordingPhase::failed);
        EXPECT_EQ(s.state().errorMessage, std::string(message));
        EXPECT_EQ(s.state().settingsRemedy, RecordingSettingsRemedy::permission);
        EXPECT_EQ(s.state().target, std::nullopt);
        EXPECT_EQ(s.state().outputSize, std::nullopt);
        EXPECT_EQ(s.state().content, std::nullopt);
        EXPECT_EQ(log->messages(), std::vector<std::string>{"source picker deferred: screen permission unavailable"});
    }
}

TEST_F(RecordingSessionTest, AFailedLoadKeepsNoStaleContentAndOffersTheRemedyOnlyWhenRefused)
{
    struct Case {
        RecordingFailure failure;
        std::string message;
        std::optional<RecordingSettingsRemedy> remedy;
    };
    // Only a userDeclined service error offers the permission remedy; each message is the fixed
    // prefix followed by the failure's own text.
    const Case cases[] = {
        {RecordingServiceError{RecordingServiceError::Kind::userDeclined, "Screen sharing was refused."},
         "Screen sources could not be loaded. Screen sharing was refused.", RecordingSettingsRemedy::permission},
        {RecordingServiceError{RecordingServiceError::Kind::other, "The display server closed the connection."},
         "Screen sources could not be loaded. The display server closed the connection.", std::nullopt},
        {base::SysError{"connect", ECONNREFUSED}, "Screen sources could not be loaded. Connection refused.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RecordingSessionState initial;
        initial.content = kContent;
        initial.target = displayTarget();
        RecordingSession& s = make(initial);
        const auto answer = choose();
        // std::unexpected puts the failure on the error side of the content result.
        desktop.completeLoad(std::unexpected(c.failure));
        EXPECT_EQ(*answer, false);
        EXPECT_EQ(s.state().phase, RecordingPhase::failed);
        EXPECT_EQ(s.state().errorMessage, c.message);
        EXPECT_EQ(s.state().settingsRemedy, c.remedy);
        EXPECT_EQ(s.state().content, std::nullopt);
        EXPECT_EQ(s.state().target, std::nullopt);
    }
}

TEST_F(RecordingSessionTest, NothingBeginsWhileAQuitReplyWaitsOrAChoiceRuns)
{
    RecordingSession& s = make();
    const auto first = choose();
    ASSERT_EQ(s.state().phase, RecordingPhase::selecting);
    // Selecting is not a phase a new action may begin from.
    const auto second = choose();
    EXPECT_EQ(*second, false);
    EXPECT_EQ(desktop.screenAccessCalls, 1);
    // Selecting and rejecting targets while a choice runs change neither the target nor the phase.
    s.selectTarget(displayTarget());
    s.rejectTarget("No.");
    EXPECT_EQ(s.state().target, std::nullopt);
    EXPECT_EQ(s.state().phase, RecordingPhase::selecting);
    desktop.completeLoad(kContent);
    EXPECT_EQ(*first, true);

    // A pending quit confirmation also blocks a new choice before screen access is asked and makes
    // selectTarget do nothing.
    s.requestQuit([](bool) {});
    const auto refused = choose();
    EXPECT_EQ(*refused, false);
    EXPECT_EQ(s.state().phase, RecordingPhase::idle);
    EXPECT_EQ(desktop.screenAccessCalls, 1);
    s.selectTarget(displayTarget());
    EXPECT_EQ(s.state().target, std::nullopt);
}

TEST_F(RecordingSessionTest, SelectingATargetFromARestingPhaseStartsAfresh)
{
    RecordingSessionState saved;
    saved.phase = RecordingPhase::saved;
    // A finished take with leftovers in nearly every field.
    saved.savedURL = "/home/ana/Videos/Kestrova Recordings/Recording 2026-12-13 05.00.00 1A2B3C4D.mp4";
    saved.recoverySummary = "Recovered 2 parts.";
    saved.recoveryDirectory = "/data/Recording Recovery/Unfinished Recording X";
    saved.outputSize = RecordingSize{1920, 1080};
    saved.errorMessage = "Old.";
    saved.settingsRemedy = RecordingSettingsRemedy::microphone;
    saved.content = kContent;
    RecordingSession& s = make(saved);

    s.selectTarget(displayTarget());
    // Selecting resets everything to defaults, phase included, except the new target and the
    // content list.
    RecordingSessionState expected;
    expected.target = displayTarget();
    expected.content = kContent; // the chooser's list stays
    EXPECT_EQ(s.state(), expected);
}

TEST_F(RecordingSessionTest, RejectingATargetFailsWithTheGivenSentence)
{
    RecordingSession& s = make();
    s.selectTarget(displayTarget());
    // The rejection's sentence becomes the error unchanged and no remedy is offered.
    s.rejectTarget(std::string(kDisplayGoneMessage));
    EXPECT_EQ(s.state().phase, RecordingPhase::failed);
    EXPECT_EQ(s.state().target, std::nullopt);
    EXPECT_EQ(s.state().errorMessage,
              "The selected display is no longer available. Choose an available display and try again.");
    EXPECT_EQ(s.state().settingsRemedy, std::nullopt);
}

TEST_F(RecordingSessionTest, AFailureReleasesTheTakeUnlessItsSaveMustBeRetried)
{
    RecordingSessionState running;
    running.phase = RecordingPhase::recording;
    running.target = displayTarget();
    running.activePreferences = RecordingPreferences{};
    running.waitingForMicrophonePermission = true;
    running.audioLevels = {0.5, 0.25};
    running.savedURL = "/videos/earlier.mp4";
    RecordingSession& s = make(running);
    // The failure releases the take's snapshot, microphone wait and audio levels.
    s.fail("Capture stopped.", RecordingSettingsRemedy::microphone);
    EXPECT_EQ(s.state().phase, RecordingPhase::failed);
    EXPECT_EQ(s.state().activePreferences, std::nullopt);
    EXPECT_FALSE(s.state().waitingForMicrophonePermission);
    EXPECT_EQ(s.state().audioLevels, RecordingAudioLevels{});
    EXPECT_EQ(s.state().errorMessage, "Capture stopped.");
    EXPECT_EQ(s.state().settingsRemedy, RecordingSettingsRemedy::microphone);
    // A failure never clears the source or the last saved recording.
    EXPECT_EQ(s.state().target, displayTarget());
    EXPECT_EQ(s.state().savedURL, std::filesystem::path("/videos/earlier.mp4"));

    // With needsStopRetry set, fail keeps the snapshot, so the take still counts as running and
    // can be stopped; a failure without a remedy clears it.
    RecordingSessionState retry = running;
    retry.phase = RecordingPhase::failed;
    retry.needsStopRetry = true;
    RecordingSession& r = make(retry);
    r.fail("Saving failed.");
    EXPECT_EQ(r.state().activePreferences, RecordingPreferences{});
    EXPECT_TRUE(r.isTakeRunning());
    EXPECT_TRUE(r.canStop());
    EXPECT_EQ(r.state().settingsRemedy, std::nullopt);
}

TEST_F(RecordingSessionTest, ASecondQuitRequestIsIgnoredAndTheFirstIsAnsweredOnce)
{
    RecordingSessionState running;
    running.phase = RecordingPhase::recording;
    running.showingGuide = true;
    RecordingSession& s = make(running);
    std::vector<std::pair<int, bool>> answers;
    // The first request shows the quit confirmation and hides the guide.
    s.requestQuit([&](bool quit) { answers.emplace_back(1, quit); });
    EXPECT_EQ(s.state().confirmation, RecordingConfirmation::quit);
    EXPECT_FALSE(s.state().showingGuide);

    // The guide is shown again so the ignored second request can be seen to leave it alone.
    s.setShowingGuide(true);
    s.requestQuit([&](bool quit) { answers.emplace_back(2, quit); });
    EXPECT_TRUE(s.state().showingGuide); // the ignored request changed nothing
    EXPECT_TRUE(answers.empty());

    // Cancelling answers the first request with false and removes the confirmation.
    s.cancelConfirmation();
    EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_EQ(s.state().confirmation, std::nullopt);
    // With nothing pending, a second cancel answers no one.
    s.cancelConfirmation();
    EXPECT_EQ(answers.size(), 1u);

    // Answered, so a new request is taken.
    s.requestQuit([&](bool quit) { answers.emplace_back(3, quit); });
    s.cancelConfirmation();
    EXPECT_EQ(answers.back(), (std::pair<int, bool>{3, false}));
}

TEST_F(RecordingSessionTest, ClearingTheErrorClearsTheRemedy)
{
    RecordingSession& s = make();
    s.setErrorMessage("Microphone refused.");
    s.setSettingsRemedy(RecordingSettingsRemedy::microphone);
    // Clearing the message also clears the remedy; setting one does not.
    s.setErrorMessage(std::nullopt);
    EXPECT_EQ(s.state().settingsRemedy, std::nullopt);
    // Setting a message leaves the remedy alone.
    s.setSettingsRemedy(RecordingSettingsRemedy::permission);
    s.setErrorMessage("Other.");
    EXPECT_EQ(s.state().settingsRemedy, RecordingSettingsRemedy::permission);
    // rawValue gives each remedy's string name.
    EXPECT_EQ(rawValue(RecordingSettingsRemedy::permission), "permission");
    EXPECT_EQ(rawValue(RecordingSettingsRemedy::microphone), "microphone");
}

TEST_F(RecordingSessionTest, PreferencesAreStoredOnEveryAssignmentAndObserversHearEveryChange)
{
    RecordingSession& s = make();
    int changes = 0;
    // The returned id is what removeObserver takes later.
    const auto id = s.addObserver([&] { ++changes; });
    RecordingPreferences chosen;
    chosen.layout = RecordingToolbarLayout::compact;
    // The same value twice is saved twice; assignments are not deduplicated.
    s.setPreferences(chosen);
    s.setPreferences(chosen);
    EXPECT_EQ(desktop.saved, (std::vector<RecordingPreferences>{chosen, chosen}));
    EXPECT_EQ(s.state().preferences, chosen);
    // The test only requires that each assignment notifies at least once.
    EXPECT_GE(changes, 2);

    changes = 0;
    s.selectTarget(displayTarget());
    EXPECT_GT(changes, 0);

    // Plugging in a microphone re-reads the audio line.
    changes = 0;
    desktop.microphones = {{"usb-1", "USB Microphone"}};
    ASSERT_TRUE(desktop.microphonesChanged);
    // The change callback makes the session discover microphones again, so microphoneName finds
    // the new device.
    desktop.microphonesChanged();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s.microphoneName("usb-1"), "USB Microphone");

    // After removal the observer hears nothing, as the unchanged count shows.
    s.removeObserver(id);
    s.setShowingGuide(true);
    EXPECT_EQ(changes, 1);
}

TEST_F(RecordingSessionTest, ALoadThatEndsAfterTheSessionIsGoneTouchesNothing)
{
    make();
    const auto answer = choose();
    // The callback is copied before the session is destroyed so it can still be called afterwards.
    auto changed = desktop.microphonesChanged;
    session.reset();
    // The load ends after the session is gone: the choice is answered false and nothing else runs.
    desktop.completeLoad(kContent);
    EXPECT_EQ(*answer, false);
    changed(); // no session to announce to
}

} // namespace
} // namespace kestrova::app
