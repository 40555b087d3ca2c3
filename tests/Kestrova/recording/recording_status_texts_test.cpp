// The recording controls' lines: elapsed time, status, source, audio, output size and the
// toolbar layout in force.
#include "Kestrova/recording/recording_status_texts.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

// Display targets default to display 1; the window and area builders below also use display 1.
RecordingTarget statusDisplayTarget(std::uint32_t displayID = 1)
{
    return {RecordingMode::display, displayID, std::nullopt, std::nullopt, std::nullopt, "Built-in Display"};
}

RecordingTarget windowTarget(std::uint32_t windowID)
{
    return {RecordingMode::window, 1, windowID, std::nullopt, std::nullopt, "Editor"};
}

RecordingTarget areaTarget(RecordingRect area)
{
    return {RecordingMode::area, 1, std::nullopt, std::nullopt, area, "Area of Built-in Display"};
}

TEST(RecordingElapsedText, WholeSecondsWithUnwrappedHours)
{
    // Fractions are truncated, so 59.99 shows as 00:00:59; 3725.9 is 1 h 2 min 5 s. Hours do not
    // wrap at 24 and grow past two digits, so 360000 shows as 100:00:00.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00"},        {59.99, "00:00:59"},      {60, "00:01:00"},         {3725.9, "01:02:05"},
        {86399, "23:59:59"},    {359999.5, "99:59:59"},   {360000, "100:00:00"},
    };
    for (const auto& [elapsed, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(recordingElapsedText(elapsed), text);
    }
}

TEST(RecordingStatusText, MicrophoneWaitThenReadyThenPhaseTitle)
{
    RecordingSessionState state;
    // With no target and idle, the text asks for a source; once a target exists it reads Ready to
    // record.
    EXPECT_EQ(recordingStatusText(state), "Ready to choose a source");
    state.target = statusDisplayTarget();
    EXPECT_EQ(recordingStatusText(state), "Ready to record");
    // In every phase the microphone wait outranks everything; otherwise each non-idle phase shows
    // its title.
    for (RecordingPhase phase : kAllRecordingPhases) {
        SCOPED_TRACE(std::string(rawValue(phase)));
        state.phase = phase;
        state.waitingForMicrophonePermission = true;
        EXPECT_EQ(recordingStatusText(state), "Waiting for microphone permission");
        state.waitingForMicrophonePermission = false;
        if (phase != RecordingPhase::idle) {
            EXPECT_EQ(recordingStatusText(state), title(phase));
        }
    }
}

TEST(RecordingTargetSummary, TitleAndTruncatedArea)
{
    RecordingSessionState state;
    EXPECT_EQ(recordingTargetSummary(state), "Choose what to record.");
    state.target = windowTarget(7);
    EXPECT_EQ(recordingTargetSummary(state), "Editor");
    // Position and size are truncated, not rounded: 10.7 becomes 10, 300.9 becomes 300 and 200.5
    // becomes 200.
    state.target = areaTarget({10.7, 20.2, 300.9, 200.5});
    EXPECT_EQ(recordingTargetSummary(state),
              "Area of Built-in Display \u00B7 300 \u00D7 200 points at X 10, Y 20 from top left");
    state.target = areaTarget({1234.99, 0, 1920, 1080});
    EXPECT_EQ(recordingTargetSummary(state),
              "Area of Built-in Display \u00B7 1920 \u00D7 1080 points at X 1234, Y 0 from top left");
}

TEST(RecordingAudioSummary, LabelSwitchAndMicrophone)
{
    const std::vector<RecordingMicrophone> microphones = {{"alsa_input.usb-1", "USB Microphone"},
                                                          {"alsa_input.pci-2", "Built-in Audio"}};
    struct Case {
        const char* name;
        std::optional<RecordingTarget> target;
        bool systemAudio;
        std::optional<std::string> microphoneID;
        const char* expected;
    };
    // Display, area or no target label the switch System audio; window and app targets say
    // Selected app audio. An ID matching no listed microphone, including a mere prefix, reads
    // Unavailable.
    const Case cases[] = {
        {"defaults, display", statusDisplayTarget(), false, std::nullopt, "System audio: Off \u00B7 Microphone: Off"},
        {"no target", std::nullopt, true, std::nullopt, "System audio: On \u00B7 Microphone: Off"},
        {"area", areaTarget({0, 0, 100, 100}), false, "alsa_input.pci-2",
         "System audio: Off \u00B7 Microphone: Built-in Audio"},
        {"window, unplugged microphone", windowTarget(3), true, "alsa_input.gone",
         "Selected app audio: On \u00B7 Microphone: Unavailable"},
        {"app", RecordingTarget{RecordingMode::app, 1, std::nullopt, 99, std::nullopt, "Browser"}, false,
         "alsa_input.usb-1", "Selected app audio: Off \u00B7 Microphone: USB Microphone"},
        {"identifier must match exactly", statusDisplayTarget(), false, "alsa_input.usb",
         "System audio: Off \u00B7 Microphone: Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSessionState state;
        state.target = c.target;
        state.preferences.systemAudio = c.systemAudio;
        state.preferences.microphoneID = c.microphoneID;
        EXPECT_EQ(recordingAudioSummary(state, microphones), c.expected);
    }

    // A running take reads its own snapshot, not preferences changed meanwhile.
    RecordingSessionState state;
    state.target = statusDisplayTarget();
    state.phase = RecordingPhase::recording;
    state.activePreferences = RecordingPreferences{};
    state.activePreferences->systemAudio = true;
    state.preferences.microphoneID = "alsa_input.usb-1";
    EXPECT_EQ(recordingAudioSummary(state, microphones), "System audio: On \u00B7 Microphone: Off");
}

TEST(RecordingOutputSizeText, PlannedFromTheSourceOrTakenFromTheCapture)
{
    const RecordingShareableContent content{
        .displays = {{1, {1512, 982}}, {2, {1440, 900}}},
        .windows = {{7, {401, 301}}},
    };
    // Displays 1 and 2 have scale 2; any other display has none.
    const RecordingScreenScale scales = [](std::uint32_t displayID) -> std::optional<double> {
        if (displayID == 1)
            return 2.0;
        if (displayID == 2)
            return 2.0;
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::optional<RecordingTarget> target;
        bool withContent;
        std::int64_t maximum;
        std::int64_t fps;
        RecordingPhase phase;
        const char* expected;
    };
    RecordingTarget onSecond = statusDisplayTarget(2);
    RecordingTarget goneWindow = windowTarget(99);
    RecordingTarget unknownDisplay = statusDisplayTarget(5);
    // Display 2 is 1440 × 900 at scale 2, giving 2880 × 1800. A maximum of 2560 gives 2560 × 1800
    // × 2560 / 2880 = 1600, while 3840 is above 2880 and does not enlarge. Window 7 and the area
    // are 401 × 301 at scale 2, giving 802 × 602, and a missing window uses its display. There is
    // no plan when saved or finishing, when the display or content is missing, or with a maximum
    // of 4096.
    const Case cases[] = {
        {"laptop display", statusDisplayTarget(1), true, 1920, 30, RecordingPhase::idle,
         "H.264 \u00B7 1920 \u00D7 1246 pixels \u00B7 30 fps"},
        {"2560 on the second display", onSecond, true, 2560, 60, RecordingPhase::failed,
         "H.264 \u00B7 2560 \u00D7 1600 pixels \u00B7 60 fps"},
        {"a saved take shows no plan", onSecond, true, 3840, 30, RecordingPhase::saved, ""},
        {"3840 never enlarges, idle", onSecond, true, 3840, 30, RecordingPhase::idle,
         "H.264 \u00B7 2880 \u00D7 1800 pixels \u00B7 30 fps"},
        {"listed window", windowTarget(7), true, 1920, 30, RecordingPhase::idle,
         "H.264 \u00B7 802 \u00D7 602 pixels \u00B7 30 fps"},
        {"gone window falls back to its display", goneWindow, true, 1920, 30, RecordingPhase::idle,
         "H.264 \u00B7 1920 \u00D7 1246 pixels \u00B7 30 fps"},
        {"area", areaTarget({5, 5, 401, 301}), true, 3840, 30, RecordingPhase::idle,
         "H.264 \u00B7 802 \u00D7 602 pixels \u00B7 30 fps"},
        {"display not in content", unknownDisplay, true, 1920, 30, RecordingPhase::idle, ""},
        {"no content", statusDisplayTarget(1), false, 1920, 30, RecordingPhase::idle, ""},
        {"no target", std::nullopt, true, 1920, 30, RecordingPhase::idle, ""},
        {"while saving", statusDisplayTarget(1), true, 1920, 30, RecordingPhase::finishing, ""},
        {"unnormalized maximum", statusDisplayTarget(1), true, 4096, 30, RecordingPhase::idle, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSessionState state;
        state.target = c.target;
        if (c.withContent)
            state.content = content;
        state.preferences.maximumDimension = c.maximum;
        state.preferences.framesPerSecond = c.fps;
        state.phase = c.phase;
        EXPECT_EQ(recordingOutputSizeText(state, scales), c.expected);
    }

    // A display that no screen shows is taken at scale 1.
    RecordingSessionState unscaled;
    unscaled.target = statusDisplayTarget(3);
    unscaled.content = RecordingShareableContent{.displays = {{3, {1440, 900}}}};
    // Display 3 has no scale, so its 1440 × 900 is used as is.
    EXPECT_EQ(recordingOutputSizeText(unscaled, scales), "H.264 \u00B7 1440 \u00D7 900 pixels \u00B7 30 fps");

    // Once captured: the capture's own size and frame rate, whatever the preferences say now.
    RecordingSessionState recording;
    recording.phase = RecordingPhase::finishing;
    // The capture's size is truncated, so 1280.9 × 720.2 shows as 1280 × 720, and the recorded 60
    // fps wins over the preference's 30.
    recording.outputSize = RecordingSize{1280.9, 720.2};
    recording.recordedFrameRate = 60;
    recording.preferences.framesPerSecond = 30;
    EXPECT_EQ(recordingOutputSizeText(recording, scales), "H.264 \u00B7 1280 \u00D7 720 pixels \u00B7 60 fps");
    recording.recordedFrameRate.reset();
    // Without a recorded rate the preference's 30 fps is shown.
    EXPECT_EQ(recordingOutputSizeText(recording, scales), "H.264 \u00B7 1280 \u00D7 720 pixels \u00B7 30 fps");
}

TEST(RecordingToolbarLayoutInForce, ALayoutChosenDuringATakeWaitsForItsEnd)
{
    RecordingSessionState state;
    state.preferences.layout = RecordingToolbarLayout::compact;
    // When idle the stored layout is in force and nothing is pending.
    EXPECT_EQ(displayedLayout(state), RecordingToolbarLayout::compact);
    EXPECT_FALSE(hasPendingLayoutChange(state));

    state.phase = RecordingPhase::recording;
    state.activePreferences = RecordingPreferences{}; // started expanded
    // A running take shows its snapshot's layout, and the stored compact choice waits as a pending
    // change.
    EXPECT_EQ(displayedLayout(state), RecordingToolbarLayout::expanded);
    EXPECT_TRUE(hasPendingLayoutChange(state));

    // A failed take whose save must be retried is still running.
    state.phase = RecordingPhase::failed;
    state.needsStopRetry = true;
    EXPECT_EQ(displayedLayout(state), RecordingToolbarLayout::expanded);
    EXPECT_TRUE(hasPendingLayoutChange(state));

    state.needsStopRetry = false;
    // A failed take that needs no retry is over, so the stored layout applies at once.
    EXPECT_EQ(displayedLayout(state), RecordingToolbarLayout::compact);
    EXPECT_FALSE(hasPendingLayoutChange(state));

    // Running without a snapshot yet (the countdown): the stored layout.
    state.phase = RecordingPhase::countdown;
    state.activePreferences.reset();
    EXPECT_EQ(displayedLayout(state), RecordingToolbarLayout::compact);
    EXPECT_FALSE(hasPendingLayoutChange(state));
}

} // namespace
} // namespace kestrova::app
