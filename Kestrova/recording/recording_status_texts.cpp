/*
 * Turns the session's published state into the lines the recording controls show, each built fresh
 * from fixed words in the texts header and numbers taken from the state. Numbers go through a
 * clamping truncation before printing, so fractional points and pixels show as whole values and
 * out-of-range doubles never reach an undefined cast. The output size line prefers the size a
 * running take reported, and otherwise estimates it from the target, the loaded content, the
 * display's pixel scale and the stored preferences. The audio and layout lines let a running
 * take's normalized preferences win over the stored ones.
 */
#include "Kestrova/recording/recording_status_texts.h"

#include "Kestrova/recording/recording_geometry.h"
#include "Kestrova/recording/recording_guards.h"
#include "Kestrova/recording/recording_texts.h"
#include "kestrova_base/text/clock_text.h"

#include <cmath>
#include <limits>

namespace kestrova::app {

namespace {
// Truncated toward zero; states never hold values outside 64 bits, so those are clamped
// rather than left undefined.
std::int64_t truncated(double value)
{
    if (std::isnan(value))
        return 0;
    // Just below 2^63 (about 9.223e18): casting a double at or beyond the int64 range is
    // undefined, so anything from here outward clamps to the extreme instead.
    constexpr double kLimit = 9.2e18;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    // The cast drops the fraction toward zero: 1919.9 gives 1919 and -3.7 gives -3.
    return static_cast<std::int64_t>(value);
}

std::string wholeText(double value)
{
    return std::to_string(truncated(value));
}

bool takeRunning(const RecordingSessionState& state)
{
    // Both layout functions use this, so they judge a running take the same way, with the
    // stop-retry flag counted alongside the phase.
    return isTakeRunning(state.phase, state.needsStopRetry);
}

std::string sizeLine(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond)
{
    // Example: 1920, 1080 and 30 give "H.264 · 1920 × 1080 pixels · 30 fps".
    std::string text(kOutputSizePrefix);
    text += std::to_string(width);
    text += kTimesSign;
    text += std::to_string(height);
    text += kPixelsSuffix;
    text += kSummarySeparator;
    text += std::to_string(framesPerSecond);
    text += kFramesPerSecondSuffix;
    return text;
}

// The source's size in points: the area, else the window while it is listed, else the display.
RecordingSize plannedPoints(const RecordingTarget& target, const RecordingShareableContent& content,
                            const RecordingDisplayInfo& display)
{
    if (target.area)
        return {target.area->width, target.area->height};
    // A window ID that is no longer in the loaded content falls back to the display's whole frame
    // rather than failing.
    if (target.windowID) {
        for (const RecordingWindowInfo& window : content.windows) {
            if (window.windowID == *target.windowID)
                return window.frame;
        }
    }
    return display.frame;
}
} // namespace

std::string recordingElapsedText(double elapsed)
{
    return base::clockText(elapsed, base::ClockLayout::paddedHours);
}

std::string recordingStatusText(const RecordingSessionState& state)
{
    // Checked first, so waiting for microphone permission outranks every phase, including a failed
    // capture.
    if (state.waitingForMicrophonePermission)
        return std::string(kWaitingForMicrophoneStatus);
    if (state.phase == RecordingPhase::idle && state.target)
        return std::string(kReadyToRecordStatus);
    return std::string(title(recordingStatusPhase(state)));
}

RecordingPhase recordingStatusPhase(const RecordingSessionState& state)
{
    return state.captureFailed ? RecordingPhase::failed : state.phase;
}

std::string recordingTargetSummary(const RecordingSessionState& state)
{
    if (!state.target)
        return std::string(kNoTargetSummary);
    const RecordingTarget& target = *state.target;
    // Non-area targets show the title alone. With an area, title "Desk" and area 640.6 × 480 at
    // 10, 20 give "Desk · 640 × 480 points at X 10, Y 20 from top left".
    if (!target.area)
        return target.title;
    const RecordingRect& area = *target.area;
    std::string text = target.title;
    text += kSummarySeparator;
    text += wholeText(area.width);
    text += kTimesSign;
    text += wholeText(area.height);
    text += kAreaPointsAtX;
    text += wholeText(area.x);
    text += kAreaY;
    text += wholeText(area.y);
    text += kAreaFromTopLeft;
    return text;
}

std::optional<std::string> recordingMicrophoneName(const std::vector<RecordingMicrophone>& microphones,
                                                   std::string_view uniqueID)
{
    for (const RecordingMicrophone& microphone : microphones) {
        if (microphone.uniqueID == uniqueID)
            return microphone.localizedName;
    }
    return std::nullopt;
}

std::string recordingAudioSummary(const RecordingSessionState& state,
                                  const std::vector<RecordingMicrophone>& microphones)
{
    const RecordingPreferences& preferences = state.activePreferences ? *state.activePreferences : state.preferences;
    // Window and app targets get the app-audio label; display and area targets, and a missing
    // target, get the system-audio one.
    const bool appAudio = state.target
                          && (state.target->mode == RecordingMode::window || state.target->mode == RecordingMode::app);
    std::string microphone(kAudioOff);
    // No microphone ID reads Off. An ID missing from the current list reads Unavailable, e.g.
    // "System audio: On · Microphone: Unavailable".
    if (preferences.microphoneID) {
        microphone = recordingMicrophoneName(microphones, *preferences.microphoneID)
                         .value_or(std::string(kMicrophoneUnavailable));
    }
    std::string text(appAudio ? kSelectedAppAudioLabel : kSystemAudioLabel);
    text += ": ";
    text += preferences.systemAudio ? kAudioOn : kAudioOff;
    text += kMicrophonePartPrefix;
    text += microphone;
    return text;
}

std::string recordingOutputSizeText(const RecordingSessionState& state, const RecordingScreenScale& screenScale)
{
    // A reported capture size wins; its frame rate is the recorded one, else the stored
    // preference.
    if (state.outputSize) {
        return sizeLine(truncated(state.outputSize->width), truncated(state.outputSize->height),
                        state.recordedFrameRate.value_or(state.preferences.framesPerSecond));
    }
    // While finishing or once saved, a missing reported size leaves the line empty instead of
    // estimating from preferences that may have changed.
    if (state.phase == RecordingPhase::saved || state.phase == RecordingPhase::finishing)
        return {};
    if (!state.target || !state.content)
        return {};
    const RecordingTarget& target = *state.target;
    const RecordingDisplayInfo* display = nullptr;
    for (const RecordingDisplayInfo& candidate : state.content->displays) {
        if (candidate.displayID == target.displayID) {
            display = &candidate;
            break;
        }
    }
    if (!display)
        return {};
    const RecordingSize points = plannedPoints(target, *state.content, *display);
    // An empty scale function, or a display no screen shows, counts as 1 pixel per point.
    const double scale = (screenScale ? screenScale(target.displayID) : std::nullopt).value_or(1.0);
    const auto size = recordingOutputSize(state.preferences.maximumDimension, points, scale);
    if (!size)
        return {};
    return sizeLine(truncated(size->width), truncated(size->height), state.preferences.framesPerSecond);
}

RecordingToolbarLayout displayedLayout(const RecordingSessionState& state)
{
    if (takeRunning(state) && state.activePreferences)
        return state.activePreferences->layout;
    return state.preferences.layout;
}

bool hasPendingLayoutChange(const RecordingSessionState& state)
{
    // True only while a take runs with a starting layout that differs from the stored one, which
    // is a change that waits for the take's end.
    return takeRunning(state) && displayedLayout(state) != state.preferences.layout;
}

} // namespace kestrova::app
