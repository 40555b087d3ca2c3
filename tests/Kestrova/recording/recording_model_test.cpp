// The recording model's names and sentences: phase titles and raw values, target identities,
// error messages and the message shown for any failure.
#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_phase.h"
#include "Kestrova/recording/recording_target.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace kestrova::app {
namespace {

TEST(RecordingPhaseNames, TitlesAndRawValuesOfEveryPhase)
{
    // The rows follow the order of kAllRecordingPhases, because they are matched by index.
    const std::pair<const char*, const char*> expected[] = {
        {"idle", "Ready to choose a source"},    {"selecting", "Choosing a source"},
        {"countdown", "Starting after countdown"}, {"starting", "Starting recording"},
        {"recording", "Recording"},              {"pausing", "Pausing recording"},
        {"paused", "Paused"},                    {"resuming", "Resuming recording"},
        {"finishing", "Saving recording"},       {"saved", "Recording saved"},
        {"failed", "Recording needs attention"},
    };
    // This fails when a phase is added to kAllRecordingPhases without a row here.
    ASSERT_EQ(std::size(expected), kAllRecordingPhases.size());
    for (std::size_t i = 0; i < kAllRecordingPhases.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(rawValue(kAllRecordingPhases[i]), expected[i].first);
        EXPECT_EQ(title(kAllRecordingPhases[i]), expected[i].second);
        // Each raw value must parse back to its own phase.
        EXPECT_EQ(recordingPhaseFromRaw(expected[i].first), kAllRecordingPhases[i]);
    }
    // Parsing is exact. A capitalised name or an empty string gives no phase, and modes and
    // toolbar layouts behave the same way.
    EXPECT_EQ(recordingPhaseFromRaw("Idle"), std::nullopt);
    EXPECT_EQ(recordingPhaseFromRaw(""), std::nullopt);
    EXPECT_EQ(recordingModeFromRaw("app"), RecordingMode::app);
    EXPECT_EQ(recordingModeFromRaw("screen"), std::nullopt);
    EXPECT_EQ(recordingToolbarLayoutFromRaw("compact"), RecordingToolbarLayout::compact);
    EXPECT_EQ(recordingToolbarLayoutFromRaw("wide"), std::nullopt);
}

TEST(RecordingTargetIdentity, NamesModeDisplayWindowAndProcessOnly)
{
    // The fields in order are mode, display ID, window ID, process ID, area and title.
    const RecordingTarget window{RecordingMode::window, 1, 42u, std::nullopt, std::nullopt, "Editor"};
    RecordingTarget renamed = window;
    // Only the title changes, and that must leave the identity as it was.
    renamed.title = "Editor — other title";
    const RecordingTarget app{RecordingMode::app, 3, std::nullopt, 4711, std::nullopt, "Browser"};
    const RecordingTarget area{RecordingMode::area, 2, std::nullopt, std::nullopt, RecordingRect{1, 2, 30, 40}, "A"};
    const RecordingTarget otherArea{RecordingMode::area, 2, std::nullopt, std::nullopt, RecordingRect{9, 9, 90, 90},
                                    "B"};
    // The largest 32-bit display ID must print unsigned, not as -1.
    const RecordingTarget display{RecordingMode::display, 4294967295u, std::nullopt, std::nullopt, std::nullopt, "D"};

    // An identity is mode-display-window-process, with 0 for an absent window or process. Title
    // and area are left out, so two areas on the same display share an identity.
    EXPECT_EQ(window.id(), "window-1-42-0");
    EXPECT_EQ(renamed.id(), window.id());
    EXPECT_EQ(app.id(), "app-3-0-4711");
    EXPECT_EQ(area.id(), "area-2-0-0");
    EXPECT_EQ(otherArea.id(), area.id());
    EXPECT_EQ(display.id(), "display-4294967295-0-0");
}

TEST(RecordingErrorMessages, EveryCaseHasItsSentence)
{
    using enum RecordingError::Code;
    // outputExists puts the file name inside quotes exactly as given, with its own quotes and
    // backslashes left unescaped.
    const std::pair<RecordingError, const char*> cases[] = {
        {RecordingError::outputExists("Recording \"2026\\x\".mp4"),
         "A file named \"Recording \"2026\\x\".mp4\" already exists in the recording folder. The recording files have "
         "been kept. Move or rename the existing file before retrying."},
        {RecordingError::unreadablePart(12),
         "Recording part 12 could not be opened or verified. All recording parts have been kept. Choose Reveal "
         "recovery files to inspect them."},
        {RecordingError::of(invalidArea), "Choose an area at least 16 \u00D7 16 points inside one display."},
        {RecordingError::of(noVideo),
         "The recording has no playable video. Any captured files have been kept for recovery."},
        {RecordingError::of(incompatibleSegments),
         "The paused recording segments could not be joined. The original segments have been kept."},
        {RecordingError::of(missingSegments),
         "Part of this recording is missing. The remaining files have been kept. Restore the missing segment files to "
         "the recovery folder, then retry saving."},
        {RecordingError::of(timedOut),
         "The system did not finish the recording operation in time. Any captured files have been kept."},
        {RecordingError::of(missingMicrophone),
         "The selected microphone is unavailable. Choose a connected microphone or turn it off."},
        {RecordingError::of(sourceUnavailable),
         "The selected source is no longer available. Choose it again before recording."},
        {RecordingError::of(unsupportedRecordingStorage),
         "This drive cannot keep unfinished recordings private. Choose a local ext4, XFS or Btrfs drive with "
         "ownership enabled, then try again."},
        {RecordingError::of(lowDiskSpace),
         "The recording drive is nearly full. Free up space or choose another recording folder before recording "
         "again."},
        {RecordingError::of(destinationUnavailable),
         "The recording folder is unavailable or its drive changed. Reconnect the drive and choose the recording "
         "folder again."},
        {RecordingError::of(destinationCheckFailed),
         "The recording folder could not be checked. Check the drive connection and folder access, then try again."},
        {RecordingError::of(recordingInUse),
         "This recording is still in use by another Kestrova process. Stop or close that recorder before retrying."},
        {RecordingError::of(unsafeRecoveryDiscard),
         "This recovery folder could not be safely moved to Trash. Choose Reveal recovery files and inspect or "
         "discard it in the file manager."},
    };
    // Each error's own description and the message shown for it must be the same sentence.
    for (const auto& [error, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(error.errorDescription(), message);
        EXPECT_EQ(recordingErrorMessage(error), message);
    }
    // A negative part number is printed as it stands. The first 18 characters cover "Recording
    // part -3 ".
    EXPECT_EQ(RecordingError::unreadablePart(-3).errorDescription().substr(0, 18), "Recording part -3 ");
}

TEST(RecordingErrorMessages, AFullDriveAndAnUncreatableFileHaveFixedSentences)
{
    const std::string lowDisk = RecordingError::of(RecordingError::Code::lowDiskSpace).errorDescription();
    // A RecordingFailure holds a system error, a service error or a recording error. ENOSPC maps
    // to the low-disk sentence, and other errno values give the system's text with a full stop. A
    // cannotCreateFile service error is replaced by a fixed sentence that drops the service's
    // detail, while other service kinds pass their own text.
    const std::pair<RecordingFailure, std::string> cases[] = {
        {base::SysError{"write", ENOSPC}, lowDisk},
        {base::SysError{"openat", EACCES}, "Permission denied."},
        {RecordingServiceError{RecordingServiceError::Kind::cannotCreateFile, "ffmpeg could not open the file"},
         "The recording file could not be created. Check free space and write access in the recording folder, then "
         "try again."},
        {RecordingServiceError{RecordingServiceError::Kind::userDeclined, "Screen sharing was refused."},
         "Screen sharing was refused."},
        {RecordingServiceError{RecordingServiceError::Kind::other, "The portal went away."}, "The portal went away."},
        {RecordingError::outputExists("a.mp4"), RecordingError::outputExists("a.mp4").errorDescription()},
    };
    for (const auto& [failure, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(recordingErrorMessage(failure), message);
    }
    // The description stays the failure's own; only the shown message is mapped.
    EXPECT_EQ(describeRecordingFailure(base::SysError{"write", ENOSPC}), "No space left on device.");
}

// A take that cannot be saved says its first interruption, then why the save failed; that files
// were kept it says once, in the interruption's words.
TEST(RecordingErrorMessages, AFailedTakeSaysOnceThatItsFilesWereKept)
{
    // This ends with a kept sentence, so any kept sentence in the save's message is dropped.
    const std::string encoder = "Recording stopped because the encoder could not keep up. Captured parts have been kept.";
    const std::string audioEnded = "System audio ended before the recording finished. Captured parts have been kept. "
                                   "Choose Retry saving to recover them.";
    const std::string timedOut = RecordingError::of(RecordingError::Code::timedOut).errorDescription();
    // This says nothing about kept files, so the save's message follows it whole.
    const std::string sleeping = "The computer is going to sleep.";
    struct Case {
        const char* name;
        std::optional<std::string> interruption;
        std::string message;
        std::string text;
    };
    // failedTakeText returns the message alone when there is no interruption, and the interruption
    // alone when the two match. Otherwise it joins them with a space. When the interruption
    // already says files were kept, the message's own kept sentence goes. The time-out loses "Any
    // captured files have been kept.", no-video loses the sentence ending "kept for recovery.",
    // and missing segments lose the middle "The remaining files have been kept."
    const Case cases[] = {
        {"no interruption", std::nullopt, timedOut, timedOut},
        {"the interruption itself", encoder, encoder, encoder},
        {"an interruption that keeps nothing", sleeping, timedOut, sleeping + " " + timedOut},
        {"the encoder, then the stop's time-out", encoder, timedOut,
         "Recording stopped because the encoder could not keep up. Captured parts have been kept. The system did not "
         "finish the recording operation in time."},
        {"kept for recovery", encoder, RecordingError::of(RecordingError::Code::noVideo).errorDescription(),
         encoder + " The recording has no playable video."},
        {"kept in the middle", audioEnded, RecordingError::of(RecordingError::Code::missingSegments).errorDescription(),
         audioEnded + " Part of this recording is missing. Restore the missing segment files to the recovery folder, "
                      "then retry saving."},
        {"a file name that reads like a sentence", encoder,
         RecordingError::outputExists("Take. 2 have been kept.mp4").errorDescription(),
         encoder + " A file named \"Take. 2 have been kept.mp4\" already exists in the recording folder. Move or "
                   "rename the existing file before retrying."},
        {"nothing but the kept sentence", encoder, "Captured parts have been kept.", encoder},
        {"a system error", encoder, "Input/output error.", encoder + " Input/output error."},
    };
    // The file-name case shows that "have been kept" inside quotes is part of the name and
    // survives. A message made only of the kept sentence leaves the interruption alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failedTakeText(c.interruption, c.message), c.text);
    }
}

} // namespace
} // namespace kestrova::app
