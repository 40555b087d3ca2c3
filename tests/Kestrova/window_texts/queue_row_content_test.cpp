// What a queue row shows in each state and kind: its controls, badges and sections.
#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/shell/media_details.h"
#include "Kestrova/shell/queue_row_content.h"
#include "converter_engine/preset.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

using C = RowControl;
using S = QueueItem::State;

// Builds an item for a fixed .mov source that saves to the same folder, then sets the chosen state
// and the optional descriptor, which the tested functions branch on.
QueueItem made(S state, std::optional<ActionDescriptor> descriptor = std::nullopt)
{
    QueueItem item("/media/clip.mov", std::nullopt, OutputDestination::SameFolder{}, false);
    item.state = state;
    item.descriptor = std::move(descriptor);
    return item;
}

TEST(QueueRowContent, ControlsFollowTheStateAndTheAction)
{
    // The two failures differ in the last field, which is set only for a cancelled job, and in
    // having an exit code. The tests below expect them to read "Failed" and "Cancelled".
    const engine::JobFailure failure{"encode", 1, "bad", false};
    const engine::JobFailure cancelled{"encode", std::nullopt, "", true};
    // This holds the extract-audio descriptor, which is why the "done audio" case still offers
    // outputInfo.
    const std::optional<ActionDescriptor> convert = extractAudioDescriptor();
    struct Case {
        const char* what;
        QueueItem item;
        std::vector<RowControl> controls;
    };
    // A staged item gets its own trim and remove, and a waiting item only remove. A running item
    // gets cancel, with a percentage before it only when the fraction is known. A finished item
    // gets source info, output info, show and remove-from-list, but frames and transcription drop
    // output info, while an item with no descriptor keeps it. A failed or cancelled item gets a
    // status word and remove-from-list.
    const Case cases[] = {
        {"staged", made({S::NeedsPreset{}}), {C::fileTrim, C::remove}},
        {"waiting", made({S::Waiting{}}, convert), {C::remove}},
        {"running, progress unknown", made({S::Running{}}, convert), {C::cancel}},
        {"running at 42%", made({S::Running{0.42}}, convert), {C::percentage, C::cancel}},
        {"done audio", made({S::Done{"/out/a.m4a"}}, convert),
         {C::sourceInfo, C::outputInfo, C::showInFileManager, C::removeFromList}},
        {"done fast cut", made({S::Done{"/out/a.mov"}}, fastCutDescriptor()),
         {C::sourceInfo, C::outputInfo, C::showInFileManager, C::removeFromList}},
        {"done frames: no probe of a folder", made({S::Done{"/out/frames"}}, framesDescriptor()),
         {C::sourceInfo, C::showInFileManager, C::removeFromList}},
        {"done transcription", made({S::Done{"/out/a.txt"}}, transcribeBaseDescriptor()),
         {C::sourceInfo, C::showInFileManager, C::removeFromList}},
        {"done without descriptor", made({S::Done{"/out/a.mp4"}}),
         {C::sourceInfo, C::outputInfo, C::showInFileManager, C::removeFromList}},
        {"failed", made({S::Failed{failure}}, convert), {C::statusWord, C::removeFromList}},
        {"cancelled", made({S::Failed{cancelled}}, convert), {C::statusWord, C::removeFromList}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QueueRowContent row = queueRowContent(c.item);
        EXPECT_EQ(row.controls, c.controls);
        // The file-trim control must appear exactly when the item is staged (NeedsPreset), in
        // every case of the table.
        EXPECT_EQ(row.has(C::fileTrim), c.item.state.is<S::NeedsPreset>());
    }
}

TEST(QueueRowContent, StateSectionsAndWords)
{
    const engine::JobFailure failure{"encode", 1, "bad", false};
    const engine::JobFailure cancelled{"encode", std::nullopt, "", true};

    // The percentage is rounded to a whole number, so 0.425 shows as "43%".
    QueueRowContent row = queueRowContent(made({S::Running{0.425}}));
    EXPECT_EQ(row.percentage, "43%");
    EXPECT_TRUE(row.progressBar);
    // With no fraction known, the bar is still shown but holds no progress value, which makes it
    // indeterminate.
    row = queueRowContent(made({S::Running{}}));
    EXPECT_TRUE(row.progressBar);
    EXPECT_FALSE(row.progress) << "indeterminate bar";

    // A failed Fast cut shows a red "Failed", offers a preset to convert with instead, and shows
    // error details.
    row = queueRowContent(made({S::Failed{failure}}, fastCutDescriptor()));
    EXPECT_EQ(row.statusWord, "Failed");
    EXPECT_TRUE(row.statusWordIsFailure);
    EXPECT_TRUE(row.choosePreset);
    EXPECT_TRUE(row.errorDetails);
    row = queueRowContent(made({S::Failed{failure}}, extractAudioDescriptor()));
    EXPECT_FALSE(row.choosePreset) << "only a Fast cut offers a conversion preset";
    // A cancelled Fast cut shows a plain "Cancelled" with no preset offer and no error details.
    row = queueRowContent(made({S::Failed{cancelled}}, fastCutDescriptor()));
    EXPECT_EQ(row.statusWord, "Cancelled");
    EXPECT_FALSE(row.statusWordIsFailure);
    EXPECT_FALSE(row.choosePreset);
    EXPECT_FALSE(row.errorDetails);

    // The help text of the output info button follows the descriptor; an item with no descriptor
    // falls back to "Converted video info".
    const struct {
        const char* what;
        std::optional<ActionDescriptor> descriptor;
        std::string help;
    } helps[] = {
        {"no descriptor", std::nullopt, "Converted video info"},
        {"audio", extractAudioDescriptor(), "Extracted audio info"},
        {"fast cut", fastCutDescriptor(), "Fast-cut video info"},
    };
    for (const auto& h : helps) {
        SCOPED_TRACE(h.what);
        EXPECT_EQ(queueRowContent(made({S::Done{"/o.mp4"}}, h.descriptor)).outputInfoHelp, h.help);
    }

    // A frames summary shows only once the item is done.
    QueueItem frames = made({S::Running{0.5}}, framesDescriptor());
    // The summary is set while the item is still running, so only the state change can make it
    // appear.
    frames.framesSummary = "120 frames";
    EXPECT_FALSE(queueRowContent(frames).framesSummary);
    frames.state = {S::Done{"/out/frames"}};
    EXPECT_EQ(queueRowContent(frames).framesSummary, "120 frames");
}

// A staged item reads "Uses batch trim" unless it has a clip list or a trim of its own. After the
// state leaves NeedsPreset there is no badge at all.
TEST(QueueRowContent, TrimBadgeOnStagedRowsOnly)
{
    QueueItem staged = made({S::NeedsPreset{}});
    EXPECT_EQ(queueRowContent(staged).trimBadge, "Uses batch trim");
    // Even an empty clip list counts as the item's own trim.
    staged.pendingClips = std::vector<engine::ClipSelection>{};
    EXPECT_EQ(queueRowContent(staged).trimBadge, "Own file trim") << "a clip list without a trim";
    staged.pendingClips.reset();
    staged.pendingTrim = engine::Trim{};
    EXPECT_EQ(queueRowContent(staged).trimBadge, "Own file trim");
    staged.state = {S::Waiting{}};
    EXPECT_FALSE(queueRowContent(staged).trimBadge);
}

// Every case uses the same failed transcription item and varies only the transcript fields.
TEST(QueueRowContent, HeldTranscriptSectionsInAnyState)
{
    struct Case {
        const char* what;
        std::optional<std::string> unsaved;
        bool partial;
        bool exporting;
        bool recovered;
        std::optional<std::string> note;
        std::string button;
        bool enabled;
        bool reveal;
    };
    // A held transcript gives a note and an enabled save button, with "partial" wording when the
    // transcript is partial. While it is exporting, the button reads "Saving…" and is disabled.
    // The reveal flag needs both a partial transcript and a recovered URL, held or not. With
    // nothing held there is no note and the button title is empty.
    const Case cases[] = {
        {"completed, held", "text", false, false, false, std::string(kCompletedHeldNote), "Save transcript\u2026",
         true, false},
        {"partial, held", "text", true, false, false, std::string(kPartialHeldNote),
         "Save partial transcript\u2026", true, false},
        {"saving", "text", true, true, false, std::string(kPartialHeldNote), "Saving\u2026", false, false},
        {"partial saved and held", "text", true, false, true, std::string(kPartialHeldNote),
         "Save partial transcript\u2026", true, true},
        {"partial saved, no longer held", std::nullopt, true, false, true, std::nullopt, "", false, true},
        {"completed saved: no reveal", std::nullopt, false, false, true, std::nullopt, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const engine::JobFailure failure{"transcribe", std::nullopt, "stopped", false};
        QueueItem item = made({S::Failed{failure}}, transcribeBaseDescriptor());
        item.unsavedTranscript = c.unsaved;
        item.partialTranscript = c.partial;
        item.isExportingTranscript = c.exporting;
        // The URL is set only when a case needs it, so the other cases keep the item's default.
        if (c.recovered)
            item.recoveredTranscriptURL = "/out/clip partial.txt";
        const QueueRowContent row = queueRowContent(item);
        EXPECT_EQ(row.heldNote, c.note);
        EXPECT_EQ(row.heldButtonTitle, c.button);
        EXPECT_EQ(row.heldButtonEnabled, c.enabled);
        EXPECT_EQ(row.revealPartialTranscript, c.reveal);
    }
}

TEST(QueueRowContent, WordsOfExportedFilesAndPercentages)
{
    // The exported file's extension appears in the title in upper case, so "a.srt" gives SRT.
    EXPECT_EQ(exportedTranscriptTitle("/out/a.srt"), "Show exported SRT in File Manager");
    EXPECT_EQ(exportedTranscriptTitle("/out/a.vtt"), "Show exported VTT in File Manager");
    EXPECT_EQ(exportedTranscriptTitle("/out/noext"), "Show exported  in File Manager");
    // Fractions are clamped to the range 0 to 1 before rounding, so 1.5 gives 100% and -1 and NaN
    // give 0%, while 0.999 rounds up to 100%.
    const std::pair<double, std::string> percents[] = {
        {0, "0%"}, {0.42, "42%"}, {0.999, "100%"}, {1.5, "100%"}, {-1, "0%"}, {std::nan(""), "0%"}};
    for (const auto& [fraction, text] : percents)
        EXPECT_EQ(progressPercentText(fraction), text) << fraction;
}

TEST(QueueRowContent, AccessibleTextCarriesTheWordsShown)
{
    QueueItem item = made({S::Running{0.5}}, extractAudioDescriptor());
    item.phaseLabel = "Copying to destination";
    item.warningNote = "Audio only";
    // The parts are joined with ", " in this order: file name, kind label, status text,
    // percentage, phase label and warning note.
    EXPECT_EQ(queueRowAccessibleText(item, "Audio"),
              "clip.mov, Audio, " + statusText(item.state, item.descriptor->id) +
                  ", 50%, Copying to destination, Audio only");

    // A done row speaks its info buttons' labels and the size change.
    QueueItem done = made({S::Done{"/out/clip.m4a"}}, extractAudioDescriptor());
    // 500 bytes out of 1000 is what gives "50% smaller" at the end of the accessible text.
    done.sourceBytes = 1000;
    done.outputBytes = 500;
    done.sourceDurationSeconds = 75;
    const QueueRowContent row = queueRowContent(done);
    // Only the source label carries a duration (75 seconds); the output label passes none.
    EXPECT_EQ(row.sourceInfoLabel, MediaDetails::accessibilityLabel("Original video info", 1000, 75.0));
    EXPECT_EQ(row.outputInfoLabel, MediaDetails::accessibilityLabel("Extracted audio info", 500, std::nullopt));
    // An empty kind label is left out of the text entirely, so no empty ", ," slot appears.
    EXPECT_EQ(queueRowAccessibleText(done, ""), "clip.mov, " + statusText(done.state, done.descriptor->id) + ", " +
                                                   row.sourceInfoLabel + ", " + row.outputInfoLabel + ", 50% smaller");
}

// Case names give the rule each case targets: A for items that have a descriptor, B for staged
// items or items without one.
TEST(QueueRowSummary, EveryRuleInItsOrder)
{
    const engine::Preset preset = engine::Preset::builtIns().front();
    const ActionDescriptor audio = extractAudioDescriptor();
    // Builds a waiting item with the audio descriptor, so its text starts from that descriptor's
    // rowSubtitle.
    auto settled = [&](std::optional<JobKind> kind, std::optional<std::string> trim) {
        QueueItem item = made({S::Waiting{}}, audio);
        item.kind = std::move(kind);
        item.trimLabel = std::move(trim);
        return item;
    };
    // Builds a staged item from pending clips, a clip mode and a trim, which are what the B rules
    // read.
    auto staged = [](std::optional<std::vector<engine::ClipSelection>> clips, ClipExportMode mode,
                     std::optional<engine::Trim> trim) {
        QueueItem item = made({S::NeedsPreset{}});
        item.pendingClips = std::move(clips);
        item.pendingClipMode = mode;
        item.pendingTrim = std::move(trim);
        return item;
    };
    // The clips are default-constructed, since only their count reaches the text ("2 clips", "1
    // clip").
    const auto two = std::vector<engine::ClipSelection>(2);
    const auto one = std::vector<engine::ClipSelection>(1);
    const std::string base = audio.rowSubtitle;
    const std::string dot = " \u00B7 ";
    struct Case {
        const char* rule;
        QueueItem item;
        std::optional<ActionID> action;
        std::string text;
    };
    // A join adds "joined ranges" whether ranges are kept or removed, and this takes the place of
    // any trim label. For items with a descriptor the action argument does not change the text, as
    // A2 passes frames yet still gets the audio subtitle. A running item with no descriptor gives
    // an empty text. Staged text names the chosen action, and a clip list under transcribe or
    // frames asks for a preset. Separate clips are counted, while kept or removed ranges read "one
    // joined output". An empty trim reads "whole file".
    const Case cases[] = {
        {"A1 a join, keeping", settled(JobKind{JobKind::Join{preset, {}, false}}, "0:01\u20130:02"), std::nullopt,
         base + dot + "joined ranges"},
        {"A1 a join, removing", settled(JobKind{JobKind::Join{preset, {}, true}}, std::nullopt), std::nullopt,
         base + dot + "joined ranges"},
        {"A2 a trim label", settled(std::nullopt, "0:05\u20130:20"), ActionID::frames(),
         base + dot + "trim 0:05\u20130:20"},
        {"A3 the subtitle alone", settled(std::nullopt, std::nullopt), std::nullopt, base},
        {"B1 not staged, no descriptor", made({S::Running{}}), ActionID::fastCut(), ""},
        {"B2 none", staged(std::nullopt, ClipExportMode::separate, std::nullopt), std::nullopt, "No action chosen"},
        {"B2 preset", staged(std::nullopt, ClipExportMode::separate, std::nullopt), ActionID::preset("any"),
         "Conversion selected"},
        {"B2 audio", staged(std::nullopt, ClipExportMode::separate, std::nullopt), ActionID::extractAudio(),
         "Audio extraction selected"},
        {"B2 fast cut", staged(std::nullopt, ClipExportMode::separate, std::nullopt), ActionID::fastCut(),
         "Fast cut selected"},
        {"B2 transcribe", staged(std::nullopt, ClipExportMode::separate, std::nullopt), ActionID::transcribe(),
         "Transcription selected"},
        {"B2 frames", staged(std::nullopt, ClipExportMode::separate, std::nullopt), ActionID::frames(),
         "Frames selected"},
        {"B3 clips and transcribe", staged(two, ClipExportMode::separate, std::nullopt), ActionID::transcribe(),
         "Clip list needs a conversion preset"},
        {"B3 clips and frames", staged(two, ClipExportMode::keep, engine::Trim{"1", "2"}), ActionID::frames(),
         "Clip list needs a conversion preset"},
        {"B4 separate clips", staged(two, ClipExportMode::separate, std::nullopt), std::nullopt,
         "No action chosen" + dot + "2 clips"},
        {"B4 one separate clip", staged(one, ClipExportMode::separate, std::nullopt), std::nullopt,
         "No action chosen" + dot + "1 clip"},
        {"B4 kept ranges", staged(two, ClipExportMode::keep, engine::Trim{"1", "2"}), ActionID::fastCut(),
         "Fast cut selected" + dot + "one joined output"},
        {"B4 removed ranges", staged(two, ClipExportMode::remove, std::nullopt), ActionID::preset("any"),
         "Conversion selected" + dot + "one joined output"},
        {"B6 a trim", staged(std::nullopt, ClipExportMode::separate, engine::Trim{"0:05", "0:20"}),
         ActionID::extractAudio(), "Audio extraction selected" + dot + "trim 0:05\u20130:20"},
        {"B6 an empty trim", staged(std::nullopt, ClipExportMode::separate, engine::Trim{}), ActionID::frames(),
         "Frames selected" + dot + "whole file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // The descriptor and the action argument are separate inputs, so the same staged item can
        // be checked against several actions.
        EXPECT_EQ(queueRowSubtitle(c.item, c.action), c.text);
    }
}

} // namespace
} // namespace kestrova::app
