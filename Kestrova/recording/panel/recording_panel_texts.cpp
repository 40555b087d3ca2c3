/*
 * Builds the panel's sentences that depend on a value: the countdown line and the title, message,
 * button labels and destructive flag of each take confirmation.
 */
#include "Kestrova/recording/panel/recording_panel_texts.h"

#include "Kestrova/kit/ui_text_formats.h"

namespace kestrova::app::recording_panel_texts {

// countText joins the count with the word in the singular or plural, and the fixed tail follows
// it.
std::string countdownValue(std::int64_t remaining)
{
    return countText(remaining, "second", "seconds") + " until recording";
}

ConfirmationTexts confirmationTexts(RecordingConfirmation confirmation)
{
    // Every case returns its fields in the order title, message, cancel label, accept label,
    // destructive flag.
    switch (confirmation) {
    case RecordingConfirmation::restart:
        return {"Save this take and start again?",
                "The current take is saved first. A new recording then starts with the selected source and countdown.",
                kCancel, "Save and restart", false};
    // This is the only confirmation whose accept button is marked destructive, because its files
    // go to Trash rather than being saved.
    case RecordingConfirmation::discard:
        return {"Move this take to Trash?",
                "Recording stops before its files move to Trash. You can restore them from the file manager.",
                kCancel, "Move to Trash", true};
    // The cancel label here is Keep Recording, not Cancel: refusing leaves the take running.
    case RecordingConfirmation::quit:
        return {"Save the recording before quitting?",
                "Kestrova will stop recording and finish saving the file before it quits.", kKeepRecording,
                "Stop, Save and Quit", false};
    }
    // A value outside the enum gets empty views and a false destructive flag.
    return {};
}

} // namespace kestrova::app::recording_panel_texts
