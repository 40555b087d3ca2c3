// Every sentence the transcription core shows a user: failures, names-list problems and the
// queue row's stage texts. English only; apostrophes are typographic (U+2019), menu paths use ▸.
#pragma once

#include <string_view>

namespace kestrova::transcription::texts {

// Failures of a transcription, one per error case.
inline constexpr std::string_view kConsentDeniedAudio = "Transcription needs your approval before audio can be sent.";
// Returned by message() for consentDenied with the videoUpload kind; the audio sentence above
// covers every other kind.
inline constexpr std::string_view kConsentDeniedVideo =
    "That model is sent the whole video, which needs its own approval before anything is sent.";
// Each failure sentence but the consent pair is looked up per Code through kMessages in
// transcription_error.cpp, so a new sentence needs a row there too.
inline constexpr std::string_view kKeyMissing = "No OpenRouter API key is set. Add one in Settings ▸ Transcription.";
// Shown for keychainUnreadable: the key is unavailable, not missing, which is kKeyMissing's case.
inline constexpr std::string_view kKeychainUnreadable =
    "The keyring couldn’t be read, so the saved API key is unavailable right now.";
inline constexpr std::string_view kUnauthorized =
    "The OpenRouter API key was rejected. Check it in Settings ▸ Transcription.";
inline constexpr std::string_view kInsufficientCredit = "The OpenRouter account is out of credit.";
inline constexpr std::string_view kRateLimited = "The transcription service is rate-limiting requests. Try again shortly.";
inline constexpr std::string_view kProviderUnavailable =
    "No provider could run this model right now. Try again, or choose another model.";
inline constexpr std::string_view kPrivacyRoutingRefused =
    "OpenRouter refused this request under a data-policy restriction. Check your account settings or choose another model.";
// The 100 MB figure is written into the text, not built from a constant, so changing the size
// limit means editing this sentence too.
inline constexpr std::string_view kOversizeVideo =
    "This video is too large to send to a video model (the limit is 100 MB).";
inline constexpr std::string_view kSourceUnreadable = "This file couldn’t be read, so it can’t be transcribed.";
inline constexpr std::string_view kSourceChanged =
    "This file changed after transcription was queued. Add it again to transcribe the current file.";
inline constexpr std::string_view kSourcePreparationFailed =
    "A private copy of this file couldn’t be prepared. Check available disk space and try again. Nothing was uploaded.";
inline constexpr std::string_view kSourceQueueFull =
    "Kestrova can’t open another transcription input right now. Let some transcriptions finish, or clear the queue and add this file again.";
// A video route sends the whole video, so a trim cannot apply to it.
inline constexpr std::string_view kTrimUnsupportedForVideoModel =
    "A video model can’t transcribe just part of a file. Clear the trim, or choose a speech-to-text model.";
inline constexpr std::string_view kToolsUnavailable = "Kestrova’s helper tools are missing, so audio can’t be prepared.";
inline constexpr std::string_view kNoAudioTrack = "This file has no audio track, so there is nothing to transcribe.";
inline constexpr std::string_view kAudioRequestTooLarge =
    "The prepared audio is too large to send in one request. Try a shorter trim.";
inline constexpr std::string_view kNoSpeech = "No speech was detected in this file, so no transcript was written.";
// Its wording follows classify in transcription_route.cpp: a model with no transcription output
// and no audio or video input is routed as unsupported.
inline constexpr std::string_view kUnsupportedModel = "That model can’t accept audio or video, so it can’t transcribe.";
inline constexpr std::string_view kModelUnavailable =
    "That model isn’t available right now. Refresh the model list in Settings ▸ Transcription.";
// Also the settings' own words for the model list and the run summary.
inline constexpr std::string_view kNoModel =
    "No transcription model is available. Enable one in Settings \u25B8 Transcription.";
// No Code maps to this or to kSubtitleNote through kMessages.
inline constexpr std::string_view kVocabularyReview = "Review names and specialist words";
inline constexpr std::string_view kSubtitleNote = "Subtitle times match the original video.";
inline constexpr std::string_view kNetwork = "Couldn’t reach the transcription service. Check the internet connection.";
inline constexpr std::string_view kBadResponse = "The transcription service returned something this app couldn’t read.";
inline constexpr std::string_view kExtractionFailed = "The audio couldn’t be prepared for transcription.";
inline constexpr std::string_view kUnsupportedInput =
    "This file format or playlist is not supported for transcription. Export a self-contained video or audio file and try again. Nothing was uploaded.";
inline constexpr std::string_view kAudioDurationUnknown =
    "The prepared audio’s length could not be verified within the supported limits. Try exporting a shorter audio file before transcribing. Nothing was uploaded.";
// Sent for invalidTranscriptionOptions from checkSupported; MAI-Transcribe 2 is
// kTimedTranscriptModelID, and 50 and 100 are kMaxTerms and kMaxTermCharacters in
// transcription_options.cpp.
inline constexpr std::string_view kInvalidTranscriptionOptions =
    "Review the model and names list in Settings ▸ Transcription. Extra transcript options require MAI-Transcribe 2, with up to 50 names or terms of 100 characters each.";
inline constexpr std::string_view kWriteFailed = "The transcript couldn’t be saved.";
// Shown for destinationUnavailable; a CompletedTranscriptSaveFailure may carry its own message
// instead when that says more, such as naming the folder.
inline constexpr std::string_view kDestinationUnavailable =
    "The transcript folder isn’t available. Choose another in Settings ▸ Transcription.";
inline constexpr std::string_view kCancelled = "Cancelled.";

// What is wrong with a names list, first problem first.
inline constexpr std::string_view kVocabularyTooLarge = "The names list is too large. Remove extra text or blank lines.";
// The second check in vocabularyProblem, after the byte size; 50 is kMaxTerms, and only non-empty
// trimmed lines count.
inline constexpr std::string_view kVocabularyTooManyTerms = "Use up to 50 names or terms, one per line.";
// 100 is kMaxTermCharacters, measured in characters of each trimmed term rather than in bytes.
inline constexpr std::string_view kVocabularyTermTooLong = "Keep each name or term within 100 characters.";
// The last check, reached only when size, count and length pass; it fails on any decoded code
// point that base::unicode::isControl flags.
inline constexpr std::string_view kVocabularyControlCharacters =
    "Remove control characters from the names list, or paste it as plain text.";

// The queue row's stage while a transcription runs; the sending text with numbers is
// "Sending and transcribing part " N " of " M "…".
inline constexpr std::string_view kStagePreparing = "Preparing audio…";
// Used when the SendingPart's `of` is below 2, so one-part runs show no numbers.
inline constexpr std::string_view kStageSendingWhole = "Sending and transcribing audio…";
// The next three are joined around formatInt of part and of: prefix, part, " of ", total, then the
// suffix.
inline constexpr std::string_view kStageSendingPartPrefix = "Sending and transcribing part ";
inline constexpr std::string_view kStageSendingPartOf = " of ";
// A single ellipsis character, matching the other stage texts, not three dots.
inline constexpr std::string_view kStageSendingPartSuffix = "…";
// For the WritingTranscript phase; kStagePreparing above is for PreparingAudio.
inline constexpr std::string_view kStageWriting = "Writing transcript…";

} // namespace kestrova::transcription::texts
