/*
 * Turns plain values into the main window's sentences and small yes/no decisions, with no state of
 * its own, so any thread may call it. Titles and summaries are built from count helpers and the
 * destination phrase. Several functions pick among cases in a fixed order, and the first case that
 * matches decides. The transcription pre-flight returns an outcome, and preflightNotice maps that
 * outcome to the notice a refusal posts.
 */
#include "Kestrova/shell/content_texts.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/batch_trim.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/kit/ui_text_formats.h"
#include "kestrova_base/text/ascii_text.h"
#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

std::string filesText(std::int64_t count)
{
    return countText(count, "file", "files");
}

// With a clip list the count is of outputs, "3 outputs"; otherwise it is a video count.
std::string convertCountText(std::int64_t count, bool outputs)
{
    if (outputs)
        return countText(count, "output", "outputs");
    return videoCountText(count);
}

std::string_view destinationPhrase(OutputMode mode)
{
    switch (mode) {
    case OutputMode::sameFolder: return "saved next to the original";
    case OutputMode::customFolder: return "saved to your chosen folder";
    case OutputMode::askEachTime: return "you\u2019ll be asked where to save each drop";
    }
    // Reached only for a value outside the enum; it reads as same-folder.
    return destinationPhrase(OutputMode::sameFolder);
}

} // namespace

std::string convertTitle(const ConvertTitleInputs& in)
{
    const std::string count = convertCountText(in.stagedOutputCount, in.countsOutputs);
    // The default title is computed first; the checks below override it in priority order:
    // Transcribe, Frames, Fast cut, then recovery.
    std::string defaultTitle;
    if (in.displayName)
        defaultTitle = "Convert " + count + " with \u201C" + *in.displayName + "\u201D";
    else if (in.selected)
        defaultTitle = "Convert " + count + " \u2014 the chosen action isn\u2019t available right now";
    else
        defaultTitle = "Convert " + count + " \u2014 choose an action above first";

    // Transcribe and Frames get their own titles only when the selected action resolves to a kind.
    const bool resolves = in.displayName.has_value();
    if (in.selected && in.selected->is<ActionID::Transcribe>() && resolves)
        return in.vocabularyProblem ? std::string(kVocabularyTitle) : "Transcribe " + filesText(in.stagedCount);
    if (in.selected && in.selected->is<ActionID::Frames>() && resolves)
        return "Export frames from " + videoCountText(in.stagedCount);
    // Fast cut needs no resolved kind: selecting it always gives the review title.
    if (in.selected && in.selected->is<ActionID::FastCut>())
        return "Review Fast cut for " + filesText(in.stagedCount);
    // Example: two staged items marked for recovery with a plain conversion resolved gives "Trim &
    // convert 2 files". A join keeps the default title.
    if (in.recoveryCount > 0 && in.selected && in.resolvedIsPlainConversion)
        return "Trim & convert " + filesText(in.recoveryCount);
    return defaultTitle;
}

std::string dropSummary(OutputMode mode, const std::optional<JobKind>& kind,
                        const std::optional<std::string>& batchTrimLabel)
{
    const std::string place(destinationPhrase(mode));
    if (!kind)
        return "they\u2019ll wait for an action you choose, " + place;
    // Example: batchTrimLabel "0:05–0:20" adds ", trimmed 0:05–0:20" before the place.
    const std::string trim = batchTrimLabel ? ", trimmed " + *batchTrimLabel : std::string();
    if (const auto* convert = std::get_if<JobKind::Convert>(&kind->value))
        return "converted with \u201C" + convert->preset.displayName() + "\u201D" + trim + ", " + place;
    if (const auto* join = std::get_if<JobKind::Join>(&kind->value))
        return "converted with \u201C" + join->preset.displayName() + "\u201D" + trim + ", " + place;
    if (kind->is<JobKind::ExtractAudio>())
        return "audio extracted as M4A (AAC)" + trim + ", " + place;
    if (kind->is<JobKind::FastCut>())
        return "they\u2019ll wait for Fast cut review, " + place;
    // Transcription names no place, matching needsDestinationPrompt, which never prompts for it.
    if (kind->is<JobKind::Transcribe>())
        return "transcribed to the selected text or subtitle format";
    // Any other kind gets the still-frames sentence.
    return "still frames saved in a new folder for AI tools" + trim + ", " + place;
}

bool needsDestinationPrompt(OutputMode mode, const std::optional<JobKind>& kind)
{
    // Only ask-each-time mode can prompt; the mode is compared through its raw name.
    if (rawValue(mode) != "askEachTime")
        return false;
    // With no resolved kind the drop still prompts, since its outputs will need a place.
    if (!kind)
        return true;
    return !kind->is<JobKind::Transcribe>();
}

bool offersTranscriptionSettings(std::string_view notice)
{
    const auto& lines = transcriptionSetupNotices();
    std::size_t begin = 0;
    // The `<=` bound also tests an empty final line. Example: "A\nB" checks "A" (0–1), then "B"
    // (2–3), and stops at begin 4; an empty notice checks "" once.
    while (begin <= notice.size()) {
        std::size_t end = notice.find('\n', begin);
        if (end == std::string_view::npos)
            end = notice.size();
        const std::string_view line = notice.substr(begin, end - begin);
        if (std::find(lines.begin(), lines.end(), line) != lines.end())
            return true;
        begin = end + 1;
    }
    return false;
}

std::optional<std::string> shownBatchTrimWarning(const std::optional<std::string>& warning, bool fastCutSelected)
{
    if (!warning || !fastCutSelected)
        return warning;
    constexpr std::string_view from = "ignored until fixed";
    constexpr std::string_view to = "fix before Fast cut";
    std::string text = *warning;
    // The search resumes after the inserted text, so replaced words are not scanned again. Every
    // occurrence is replaced.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string nudgeTitle(bool start, double step)
{
    // The sign picks the direction and fabs the size. Example: start false with step -0.1 gives
    // "End 0.1 seconds earlier", subject to countText's wording.
    return std::string(start ? "Start " : "End ") + countText(trimTimeText(std::fabs(step)), "second", "seconds") +
           (step < 0 ? " earlier" : " later");
}

std::string trimSelectionText(double seconds)
{
    return countText(trimTimeText(seconds), "second", "seconds") + " selected";
}

std::optional<std::string> subtitleTimingNote(TranscriptFormat format, const engine::Trim& trim)
{
    // Plain-text output and a trim with no start need no note.
    if (format == TranscriptFormat::text || !trim.start)
        return std::nullopt;
    const auto normal = normalizedTrimText(*trim.start);
    // `!(x > 0)` also rejects NaN, so a start of 0 or one that does not parse gives no note.
    if (!normal || !(trimSeconds(*normal) > 0))
        return std::nullopt;
    return std::string(transcription::texts::kSubtitleNote);
}

std::optional<std::string> resolvedModelID(const ActiveModelResolution& resolution)
{
    if (const auto* active = std::get_if<ActiveModelResolution::Active>(&resolution.value))
        return active->id;
    if (const auto* fellBack = std::get_if<ActiveModelResolution::FellBack>(&resolution.value))
        return fellBack->to;
    return std::nullopt;
}

// The first failing check wins. For example, missing tools stop silently even when the key and the
// consents are also missing.
PreflightOutcome transcriptionPreflight(const PreflightInputs& in)
{
    if (!in.toolsPresent)
        return PreflightOutcome::stopSilently;
    if (std::holds_alternative<ActiveModelResolution::None>(in.resolution.value))
        return PreflightOutcome::noUsableModel;
    if (std::holds_alternative<ActiveModelResolution::FellBack>(in.resolution.value))
        return PreflightOutcome::modelFellBack;
    // Only an Active resolution reaches this line, so resolvedModelID has a value. The id is
    // lowercased before it is compared.
    const std::string model = base::asciiLower(*resolvedModelID(in.resolution));
    if (model == kVocabularyModelID && in.vocabularyProblem)
        return PreflightOutcome::reviewVocabulary;
    if (in.keyPresence == TranscriptionKeyPresence::absent)
        return PreflightOutcome::missingKey;
    // A consent version below 2 counts as not given.
    if (in.audioConsentVersion < 2)
        return PreflightOutcome::missingAudioConsent;
    // No route counts as uploading video, so the video consent is then required too.
    const bool uploadsVideo = !in.route || *in.route == TranscriptionRoute::videoChat;
    if (uploadsVideo && in.videoConsentVersion < 2)
        return PreflightOutcome::missingVideoConsent;
    return PreflightOutcome::convert;
}

std::optional<std::string_view> preflightNotice(PreflightOutcome outcome)
{
    switch (outcome) {
    case PreflightOutcome::convert:
    case PreflightOutcome::stopSilently: return std::nullopt;
    case PreflightOutcome::noUsableModel: return kNoUsableTranscriptionModelText;
    case PreflightOutcome::modelFellBack: return kFellBackModelNotice;
    case PreflightOutcome::reviewVocabulary: return kReviewVocabularyNotice;
    case PreflightOutcome::missingKey: return kMissingKeyNotice;
    case PreflightOutcome::missingAudioConsent: return kAudioConsentNotice;
    case PreflightOutcome::missingVideoConsent: return kVideoConsentNotice;
    }
    // Reached only for a value outside the enum.
    return std::nullopt;
}

std::int64_t UnconfiguredTranscriptionSettings::consentVersion(std::string_view key) const
{
    // An absent preference reads as 0, below the version 2 that the pre-flight requires.
    return m_preferences.intValue(key).value_or(0);
}

} // namespace kestrova::app
