// The words of the recording toolbar's audio controls, level meters, options menu, options
// sheet and sound-settings button.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app::recording_options_texts {

// Audio controls.
inline constexpr std::string_view kSystemAudioTitle = "Audio";
inline constexpr std::string_view kSystemAudioHelp = "Include audio from the selected capture source";
inline constexpr std::string_view kSystemAudioName = "System audio";
inline constexpr std::string_view kMicrophoneOnTitle = "Mic On";
inline constexpr std::string_view kMicrophoneOffTitle = "Mic Off";
inline constexpr std::string_view kMicrophoneOff = "Off";
inline constexpr std::string_view kMicrophoneName = "Microphone";
// Why both are unavailable, said on them before Record.
inline constexpr std::string_view kNoSoundServer =
    "Sound cannot be recorded: no sound server (PipeWire or PulseAudio) is running.";

// Level meters.
inline constexpr std::string_view kSystemMeterName = "System audio";
// Meter names feed meterAccessibleName and meterLine; for example, meterLine(kMicrophoneMeterName,
// "-12 dBFS") gives "Microphone: -12 dBFS".
inline constexpr std::string_view kMicrophoneMeterName = "Microphone";
// levelText returns this at or below the silent threshold, and for NaN.
inline constexpr std::string_view kSilent = "Silent";
// "System audio activity".
std::string meterAccessibleName(std::string_view name);
// "-6 dBFS" above 0.001, else "Silent".
std::string levelText(double level);
// "System audio: -6 dBFS".
std::string meterLine(std::string_view name, std::string_view level);

// Options menu.
inline constexpr std::string_view kOptionsTitle = "Options";
// The three items that end in an ellipsis open a sheet, the Settings window or a folder picker;
// the other two act at once.
inline constexpr std::string_view kRecordingOptionsItem = "Recording options\u2026";
inline constexpr std::string_view kRecordingSettingsItem = "Recording settings\u2026";
inline constexpr std::string_view kGuideItem = "Screen Recording Guide";
inline constexpr std::string_view kCopyInstructionsItem = "Copy recording instructions";
inline constexpr std::string_view kRecoverItem = "Recover an unfinished recording\u2026";
// Tooltip of the disabled settings item when no openSettings callback is given.
inline constexpr std::string_view kSettingsUnavailable = "The Settings window cannot be opened from here.";
// Message shown by the recovery folder chooser.
inline constexpr std::string_view kRecoverPanelMessage = "Choose the folder of an unfinished recording";

// Options sheet.
inline constexpr std::string_view kSheetTitle = "Recording options";
// These label the form rows and also serve as each picker's accessible name.
inline constexpr std::string_view kCountdownLabel = "Countdown";
// countdownChoice returns this for a countdown of 0 seconds.
inline constexpr std::string_view kCountdownNone = "None";
inline constexpr std::string_view kFrameRateLabel = "Frame rate";
inline constexpr std::string_view kMaximumDimensionLabel = "Maximum dimension";
// Both are check box texts, which span their form row in place of a separate label.
inline constexpr std::string_view kShowPointer = "Show pointer";
inline constexpr std::string_view kHighlightClicks = "Highlight mouse clicks";
// Put in front of the destination path in the sheet; the accessible description holds the path
// alone.
inline constexpr std::string_view kSaveToPrefix = "Save to: ";
inline constexpr std::string_view kChooseFolder = "Choose recording folder\u2026";
// Message of the destination folder chooser, which starts at the saved folder when there is one.
inline constexpr std::string_view kChooseFolderMessage = "Choose the folder for recordings";
inline constexpr std::string_view kSheetNote = "Saved locally as H.264 MP4. Smaller sources are not enlarged.";
inline constexpr std::string_view kDone = "Done";
// Accessible name of the wrapped path line.
inline constexpr std::string_view kDestinationName = "Recording folder";
// "None" for 0, else "5 seconds".
std::string countdownChoice(std::int64_t seconds);
// "30 fps".
std::string frameRateChoice(std::int64_t framesPerSecond);
// "1920 pixels".
std::string dimensionChoice(std::int64_t pixels);

// Sound-settings button.
inline constexpr std::string_view kOpenSoundSettings = "Open Sound Settings";
// Tooltip and accessible description of the sound-settings button while no program is found; both
// are cleared to empty once one is found.
inline constexpr std::string_view kNoSoundSettings =
    "No sound settings program was found. Install pavucontrol or your desktop's sound settings.";

} // namespace kestrova::app::recording_options_texts
