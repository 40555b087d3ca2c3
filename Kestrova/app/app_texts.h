// The application's own alerts and notices: the quit question, requests from outside the
// window and the placeholder shown without a queue window. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

inline constexpr std::string_view kUntrustedTranscriptionNotice =
    "Kestrova could not verify that a transcription request came from its own file-manager Quick Action, so it was "
    "ignored — the request arrived without its signed handoff token. Start transcriptions from the Kestrova window, "
    "or try the Quick Action again; if it keeps happening, reinstall Kestrova.";
inline constexpr std::string_view kHandoffValidationTimeoutNotice =
    "Kestrova couldn't check the selected files in time, so they were not added. Try the Quick Action again.";
inline constexpr std::string_view kAddFilesTitle = "Add";
// Printed instead of starting where no X server answers.
inline constexpr std::string_view kNeedsX11DisplayMessage =
    "Kestrova needs an X11 display (Xwayland on Wayland desktops), and none answered.";

// The line reporting the untrusted requests ignored while one was being asked about.
std::string ignoredUntrustedRequestsNotice(std::int64_t count);

// The untrusted conversion confirmation's two texts.
struct UntrustedIntakeAlertText {
    std::string message;
    std::string informative;
};
UntrustedIntakeAlertText untrustedIntakeAlertText(const std::string& presetName, const std::vector<std::string>& files);

inline constexpr std::string_view kUnsavedTranscriptsTitle = "Unsaved transcripts";
inline constexpr std::string_view kConversionsInProgressTitle = "Conversions in progress";
inline constexpr std::string_view kQuitInformativeText =
    "Quitting cancels running work and drops waiting files. Finished outputs are kept. Any unsaved recovered "
    "transcripts will be lost.";
inline constexpr std::string_view kKeepConvertingTitle = "Keep Converting";
inline constexpr std::string_view kQuitAnywayTitle = "Quit Anyway";

inline constexpr std::string_view kPlaceholderQueueNote =
    "The queue window is not part of this build yet. Settings\u2026 in the Edit menu sets the interface scale and "
    "the output folder; converting is done with the command-line tool for now.";

} // namespace kestrova::app
