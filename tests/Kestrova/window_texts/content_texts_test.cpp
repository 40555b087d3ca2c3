// The window's value-only rules: Convert titles, the drop sentence, the destination prompt,
// the notice's settings button, batch trim nudges and the transcription checks.
#include "Kestrova/shell/content_texts.h"
#include "Kestrova/shell/queue_row_texts.h"

#include "converter_engine/preset.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

// Finds the built-in preset whose id is "mp4-h264" by scanning Preset::builtIns() in order and
// returns a copy of the first match, so tests can build JobKinds from a real preset instead of an
// invented one.
engine::Preset h264()
{
    for (const auto& preset : engine::Preset::builtIns()) {
        if (preset.id() == "mp4-h264")
            return preset;
    }
    // Reached only when no built-in has that id; gtest reports the uncaught std::runtime_error as
    // a failure of whichever test called the helper.
    throw std::runtime_error("no mp4-h264 preset");
}

// Each case fills ConvertTitleInputs in field order, and fields left out of a case take their
// default values. The third field switches the count to outputs: {2, 5, true, ...} gives "Convert
// 5 outputs", while {1, 1, true, ...} gives the singular "1 output".
TEST(ConvertTitle, FollowsTheSelectedActionAndTheStagedItems)
{
    // The resolved name carries a middle dot (U+00B7), and the expected titles wrap it in curly
    // quotes (U+201C and U+201D), so any change to the quoting shows up here.
    const std::string name = "MP4 \u00B7 Compatible (H.264)";
    struct Case {
        const char* what;
        ConvertTitleInputs in;
        std::string title;
    };
    // When there is no action the title keeps the count and asks for a choice. When the action
    // does not resolve, the title says it is unavailable, and an unresolved transcribe takes the
    // same path. The trailing numeric field set to 1 turns a preset title into "Trim & convert 1
    // file" but leaves the extract-audio title as it was. A true vocabulary flag on transcribe
    // replaces the whole title with a review prompt.
    const Case cases[] = {
        {"one video with a preset", {1, 1, false, ActionID::preset("mp4-h264"), name, true}, "Convert 1 video with \u201C" + name + "\u201D"},
        {"separate clips count outputs", {2, 5, true, ActionID::preset("mp4-h264"), name, true}, "Convert 5 outputs with \u201C" + name + "\u201D"},
        {"one output", {1, 1, true, ActionID::preset("mp4-h264"), name, true}, "Convert 1 output with \u201C" + name + "\u201D"},
        {"nothing selected", {2, 2, false, std::nullopt, std::nullopt}, "Convert 2 videos \u2014 choose an action above first"},
        {"deleted preset", {3, 3, false, ActionID::preset("gone"), std::nullopt}, "Convert 3 videos \u2014 the chosen action isn\u2019t available right now"},
        {"transcribe one file", {1, 1, false, ActionID::transcribe(), "Transcript \u00B7 Speech to text"}, "Transcribe 1 file"},
        {"transcribe with a bad vocabulary", {2, 2, false, ActionID::transcribe(), "Transcript", false, 0, true}, "Review names and specialist words"},
        {"transcribe unresolved falls back", {2, 2, false, ActionID::transcribe(), std::nullopt}, "Convert 2 videos \u2014 the chosen action isn\u2019t available right now"},
        {"frames", {1, 1, false, ActionID::frames(), "Frames"}, "Export frames from 1 video"},
        {"frames of three", {3, 3, false, ActionID::frames(), "Frames"}, "Export frames from 3 videos"},
        {"fast cut unresolved", {2, 2, false, ActionID::fastCut(), std::nullopt}, "Review Fast cut for 2 files"},
        {"recovery with a conversion", {2, 2, false, ActionID::preset("mp4-h264"), name, true, 1}, "Trim & convert 1 file"},
        {"recovery with audio keeps the default", {1, 1, false, ActionID::extractAudio(), "Audio (M4A)", false, 1}, "Convert 1 video with \u201CAudio (M4A)\u201D"},
    };
    // c.what goes into the failure message, so a mismatch names its case rather than only its
    // strings.
    for (const auto& c : cases)
        EXPECT_EQ(convertTitle(c.in), c.title) << c.what;
}

// The expected sentence is built from an action part, an optional trim part and a destination
// part. With no kind, with Fast cut and with Transcribe, the trim text is left out even when one
// is passed. Transcribe also drops the destination part. A Join reads the same as a Convert.
TEST(DropSummary, StatesWhatHappensAndWhere)
{
    // The expected text is built from preset.displayName(), so renaming the preset does not break
    // the test.
    const engine::Preset preset = h264();
    struct Case {
        OutputMode mode;
        std::optional<JobKind> kind;
        std::optional<std::string> trim;
        std::string sentence;
    };
    const Case cases[] = {
        {OutputMode::sameFolder, std::nullopt, std::nullopt, "they\u2019ll wait for an action you choose, saved next to the original"},
        {OutputMode::askEachTime, std::nullopt, "0:05\u20130:20", "they\u2019ll wait for an action you choose, you\u2019ll be asked where to save each drop"},
        {OutputMode::customFolder, JobKind{JobKind::Convert{preset}}, "0:05\u20130:20",
         "converted with \u201C" + preset.displayName() + "\u201D, trimmed 0:05\u20130:20, saved to your chosen folder"},
        {OutputMode::sameFolder, JobKind{JobKind::Join{preset, {}, false}}, std::nullopt,
         "converted with \u201C" + preset.displayName() + "\u201D, saved next to the original"},
        {OutputMode::sameFolder, JobKind{JobKind::ExtractAudio{engine::AudioExtractionOptions(engine::AudioExtractionCodec::aac, 192, std::nullopt, std::nullopt)}}, "start\u20130:20", "audio extracted as M4A (AAC), trimmed start\u20130:20, saved next to the original"},
        {OutputMode::customFolder, JobKind{JobKind::FastCut{}}, "0:05\u20130:20", "they\u2019ll wait for Fast cut review, saved to your chosen folder"},
        {OutputMode::askEachTime, JobKind{JobKind::Transcribe{}}, "0:05\u20130:20", "transcribed to the selected text or subtitle format"},
        {OutputMode::sameFolder, JobKind{JobKind::Frames{}}, std::nullopt, "still frames saved in a new folder for AI tools, saved next to the original"},
    };
    // No case label is streamed, so a failing row is known only by its expected sentence.
    for (const auto& c : cases)
        EXPECT_EQ(dropSummary(c.mode, c.kind, c.trim), c.sentence);
}

// Only askEachTime prompts, and within it Transcribe is the one kind tested that does not. Having
// no kind at all still prompts.
TEST(DestinationPrompt, AsksOnlyInAskEachTimeAndNeverForTranscripts)
{
    // A single Convert kind serves both as a case that prompts and, with customFolder, as one that
    // does not.
    const JobKind convert{JobKind::Convert{h264()}};
    EXPECT_TRUE(needsDestinationPrompt(OutputMode::askEachTime, std::nullopt));
    EXPECT_TRUE(needsDestinationPrompt(OutputMode::askEachTime, convert));
    EXPECT_TRUE(needsDestinationPrompt(OutputMode::askEachTime, JobKind{JobKind::Frames{}}));
    EXPECT_FALSE(needsDestinationPrompt(OutputMode::askEachTime, JobKind{JobKind::Transcribe{}}));
    EXPECT_FALSE(needsDestinationPrompt(OutputMode::sameFolder, std::nullopt));
    EXPECT_FALSE(needsDestinationPrompt(OutputMode::customFolder, convert));
}

// A notice offers the settings button only when one of its lines is exactly a known set-up line.
// Other lines joined around it with "\n" still match, but a "Note: " prefix or a trailing space on
// the same line prevents the match.
TEST(IntakeNotice, OffersTranscriptionSettingsOnlyForAWholeSetUpLine)
{
    // The constant is copied into a std::string so the cases can join other text to it with +.
    const std::string key(kMissingKeyNotice);
    struct Case {
        std::string notice;
        bool offers;
    };
    // The last literal lines are expected to match as they stand, and the empty notice must not
    // offer the button.
    const Case cases[] = {
        {key, true},
        {"2 files were skipped.\n" + key, true},
        {key + "\nChoose an action above, then click Convert.", true},
        {"Note: " + key, false},
        {key + " ", false},
        {"Choose an action above, then click Convert.", false},
        {std::string(kAudioConsentNotice), true},
        {std::string(kVideoConsentNotice), true},
        {std::string(kFellBackModelNotice), true},
        {"Review names and specialist words in Settings \u25B8 Transcription before transcribing.", true},
        {"Review your transcription model in Settings \u25B8 Transcription. Choose a replacement or refresh the model "
         "list.",
         true},
        {"", false},
    };
    // The notice itself goes into the message, so a failure shows the exact text that was tested.
    for (const auto& c : cases)
        EXPECT_EQ(offersTranscriptionSettings(c.notice), c.offers) << c.notice;
}

// trimTimeText writes whole seconds without a decimal part. offsetTrimText parses "m:ss" or plain
// seconds, adds the step and writes the result back, and the result does not go below zero.
TEST(BatchTrimTexts, NudgesFormatsAndWarnings)
{
    EXPECT_EQ(trimTimeText(1), "1");
    EXPECT_EQ(trimTimeText(0.1), "0.1");
    EXPECT_EQ(trimTimeText(15), "15");
    EXPECT_EQ(trimTimeText(0.5), "0.5");
    // "0:05" is 5 seconds; adding -1 gives "4".
    EXPECT_EQ(offsetTrimText("0:05", EmptyTrimText::zero, -1), "4");
    // With EmptyTrimText::zero an empty field counts as 0; adding -1 gives "0" rather than "-1".
    EXPECT_EQ(offsetTrimText("", EmptyTrimText::zero, -1), "0");
    EXPECT_EQ(offsetTrimText("", EmptyTrimText::zero, 0.1), "0.1");
    // With noTime, an empty field yields no value, the same result as the unparsable "abc" on the
    // next line.
    EXPECT_EQ(offsetTrimText("", EmptyTrimText::noTime, 1), std::nullopt);
    EXPECT_EQ(offsetTrimText("abc", EmptyTrimText::zero, 1), std::nullopt);
    // The surrounding spaces are ignored, "1:00" is read as 60 seconds, and adding 0.1 gives
    // "60.1".
    EXPECT_EQ(offsetTrimText(" 1:00 ", EmptyTrimText::noTime, 0.1), "60.1");
    // The duration is end minus start: 20 - 5 = 15.
    EXPECT_EQ(trimRangeDuration("0:05", "0:20"), 15);
    EXPECT_EQ(trimRangeDuration("1.5", "2"), 0.5);
    // An empty start counts as 0, so the range lasts 3 seconds. An empty end gives no duration.
    EXPECT_EQ(trimRangeDuration("", "3"), 3);
    EXPECT_EQ(trimRangeDuration("0:05", ""), std::nullopt);
    // An end before its start gives no duration rather than a negative one.
    EXPECT_EQ(trimRangeDuration("10", "5"), std::nullopt);
    // A count agrees with its number: only exactly one second is singular.
    EXPECT_EQ(nudgeTitle(true, -1), "Start 1 second earlier");
    EXPECT_EQ(nudgeTitle(false, 1), "End 1 second later");
    EXPECT_EQ(nudgeTitle(false, 0.1), "End 0.1 seconds later");
    EXPECT_EQ(nudgeTitle(true, 10), "Start 10 seconds later");
    // The selection count follows the same singular rule as the nudge titles: 1 is singular, while
    // 1.5 and 0 are plural.
    EXPECT_EQ(trimSelectionText(1), "1 second selected");
    EXPECT_EQ(trimSelectionText(1.5), "1.5 seconds selected");
    EXPECT_EQ(trimSelectionText(0), "0 seconds selected");
    // When the flag is true, the "(ignored until fixed)" ending is swapped for "(fix before Fast
    // cut)". When it is false, the warning is shown unchanged.
    EXPECT_EQ(shownBatchTrimWarning(std::string("Trim start must be before end (ignored until fixed)"), true),
              "Trim start must be before end (fix before Fast cut)");
    EXPECT_EQ(shownBatchTrimWarning(std::string("Trim start must be before end (ignored until fixed)"), false),
              "Trim start must be before end (ignored until fixed)");
}

// A note appears only for srt or vtt output whose trim starts after 0. The end may be missing.
TEST(SubtitleNote, OnlyForSubtitlesOfATrimStartingLater)
{
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, {"5", std::nullopt}), "Subtitle times match the original video.");
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::vtt, {"0:01", "0:05"}), "Subtitle times match the original video.");
    // Plain text output never gets the note, even with the same trim start of 5.
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::text, {"5", std::nullopt}), std::nullopt);
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, {"0", "5"}), std::nullopt);
    // An empty trim and a start of "0" both give no note.
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, {}), std::nullopt);
}

// Each case is built so that it passes every check before the one it targets, which fixes the
// order of the checks. Tools come first, then the model, the fallback, the vocabulary, the key and
// finally the consents.
TEST(TranscriptionPreflight, DecidesInTheCheckOrder)
{
    using R = ActiveModelResolution;
    using O = PreflightOutcome;
    using K = TranscriptionKeyPresence;
    using T = TranscriptionRoute;
    // The vocabulary check fires only for the mai resolution. With stt and the same vocabulary
    // flag set, the check passes.
    const R stt{R::Active{"openai/whisper"}};
    const R mai{R::Active{"Microsoft/MAI-Transcribe-2"}};
    struct Case {
        const char* what;
        PreflightInputs in;
        O outcome;
    };
    // Of the key states, only absent stops the run; unreadable and unknown go on to convert. With
    // the fifth value at 1 the audio-consent stop wins. Video consent is required for the
    // videoChat route and for a model with no route, but not for audioChat or unsupported.
    const Case cases[] = {
        {"no tools", {false, stt, K::present, T::stt, 2, 2}, O::stopSilently},
        {"no model", {true, R{}, K::present, std::nullopt, 2, 2}, O::noUsableModel},
        {"fell back even when all is in order", {true, R{R::FellBack{"b", "a"}}, K::present, T::stt, 2, 2}, O::modelFellBack},
        {"vocabulary of the one model, any case", {true, mai, K::present, T::stt, 2, 2, true}, O::reviewVocabulary},
        {"vocabulary of another model passes", {true, stt, K::present, T::stt, 2, 2, true}, O::convert},
        {"key absent", {true, stt, K::absent, T::stt, 2, 2}, O::missingKey},
        {"key unreadable goes on", {true, stt, K::unreadable, T::stt, 2, 2}, O::convert},
        {"key unknown goes on", {true, stt, K::unknown, T::stt, 2, 2}, O::convert},
        {"audio consent first", {true, stt, K::present, T::stt, 1, 2}, O::missingAudioConsent},
        {"video model without video consent", {true, stt, K::present, T::videoChat, 2, 0}, O::missingVideoConsent},
        {"model not in catalog needs video consent", {true, stt, K::present, std::nullopt, 2, 1}, O::missingVideoConsent},
        {"audio chat needs no video consent", {true, stt, K::present, T::audioChat, 2, 0}, O::convert},
        {"unsupported needs no video consent", {true, stt, K::present, T::unsupported, 2, 0}, O::convert},
        {"video model with both consents", {true, stt, K::present, T::videoChat, 2, 3}, O::convert},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcriptionPreflight(c.in), c.outcome) << c.what;
    // The missing-key outcome maps to the very notice that offersTranscriptionSettings accepts
    // above, and convert maps to no notice.
    EXPECT_EQ(preflightNotice(O::missingKey), kMissingKeyNotice);
    EXPECT_EQ(preflightNotice(O::convert), std::nullopt);
}

} // namespace
} // namespace kestrova::app

namespace kestrova::app {
namespace {

// The text starts with "<step> failed", adds "(exit N)" when an exit code is present, and then
// adds the tail of the output on a new line. A tail that is only whitespace is dropped.
TEST(FailureDetailText, StepCodeAndTrimmedTail)
{
    struct Case {
        engine::JobFailure failure;
        std::string text;
    };
    // The tail is trimmed as a whole, not line by line. "  line one\n\n  line two  " loses its
    // outer spaces but keeps the blank line and the indent of "line two".
    const Case cases[] = {
        {{"encode", std::nullopt, "", false}, "encode failed"},
        {{"verify", 1, " \n\t\n", false}, "verify failed (exit 1)"},
        {{"encode", -9, "\n\nInvalid data found\n\n", false}, "encode failed (exit -9)\nInvalid data found"},
        {{"publish", std::nullopt, "  line one\n\n  line two  ", false}, "publish failed\nline one\n\n  line two"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureDetailText(c.failure), c.text);
}

} // namespace
} // namespace kestrova::app
