// The Transcription pane's own texts.
#pragma once

#include "Kestrova/queue/output_settings_texts.h"

#include <string_view>

namespace kestrova::transcription {

// Account group.
inline constexpr std::string_view kAccountGroupTitle = "OpenRouter account";
// These are short state words for the account group's trailing label, which the pane sets in a
// smaller, secondary-colour font.
inline constexpr std::string_view kKeySavedLabel = "Key saved";
inline constexpr std::string_view kSetupNeededLabel = "Setup needed";
// Shown while the keyring lookup that appear() starts has not answered yet.
inline constexpr std::string_view kKeyCheckingText = "Checking the keyring\xE2\x80\xA6";
inline constexpr std::string_view kKeyPresentText = "An API key is saved in your keyring.";
inline constexpr std::string_view kKeyAbsentText = "No API key saved yet.";
// This is kept apart from the absent text. An unreadable keyring says nothing about whether a key
// exists, so it must not tell the user to add one.
inline constexpr std::string_view kKeyUnreadableText =
    "The keyring couldn\xE2\x80\x99t be read, so the saved key is unavailable right now.";
inline constexpr std::string_view kKeyFieldTitle = "API key";
inline constexpr std::string_view kKeyFieldPlaceholder = "Paste your OpenRouter API key";
inline constexpr std::string_view kSaveKeyTitle = "Save Key";
inline constexpr std::string_view kVerifyKeyTitle = "Verify Key";
inline constexpr std::string_view kRemoveKeyTitle = "Remove Key";
// This text is a promise to the user. Any change that writes the key elsewhere, or shows part of
// it, must change this text too.
inline constexpr std::string_view kKeyFootnote =
    "The key is stored in your login keyring and is never written to preferences, logs, or a diagnostics report. "
    "Kestrova shows only whether a key is saved \xE2\x80\x94 never any part of it.";

// Section titles.
inline constexpr std::string_view kTranscriptionSectionTitle = "Transcription";
inline constexpr std::string_view kTranscriptOutputSectionTitle = "Transcript output";
inline constexpr std::string_view kInstructionsSectionTitle = "Instructions";
inline constexpr std::string_view kManageModelsTitle = "Manage models\xE2\x80\xA6";
// The '&' here would become a shortcut mark on a tool button. DisclosureGroup doubles it so that
// the header shows it literally.
inline constexpr std::string_view kPrivacyGroupTitle = "Privacy & uploads";

// Models.
inline constexpr std::string_view kModelRowTitle = "Model";
inline constexpr std::string_view kChangeModelTitle = "Change\xE2\x80\xA6";
inline constexpr std::string_view kUseThisModelTitle = "Use this model";
// Each of its three remedies matches a control in the models group: the enable toggles, Add, and
// Refresh Model List.
inline constexpr std::string_view kNoUsableModelText =
    "Transcribe is off because no model in the list is both enabled and able to transcribe. Enable one below, add a "
    "model, or refresh the model list.";
inline constexpr std::string_view kRefreshModelListTitle = "Refresh Model List";
// Before any model list is stored no model can be classified, so none can be enabled yet.
inline constexpr std::string_view kNoCatalogText =
    "No model can be used until the model list is fetched from OpenRouter. Refresh Model List fetches it.";
inline constexpr std::string_view kCatalogFetchingText = "Fetching the model list from OpenRouter\xE2\x80\xA6";
// Why a control is off, said by its tooltip and to assistive technologies.
inline constexpr std::string_view kBusyReason = "Wait until the model list or key check in progress has finished.";
inline constexpr std::string_view kNoUsableModelReason = "No model in the list is both enabled and able to transcribe.";
// Each reason names the step that turns its control on. enableOrSayWhy disables the control
// whenever a reason is given and re-enables it when none is.
inline constexpr std::string_view kEmptyKeyReason = "Paste an API key first.";
inline constexpr std::string_view kNoKeyToVerifyReason = "Save an API key first.";
inline constexpr std::string_view kEmptyModelIDReason = "Type a model ID first.";
inline constexpr std::string_view kRestoreDefaultListTitle = "Restore Default List";
inline constexpr std::string_view kRemoveModelTitle = "Remove";
inline constexpr std::string_view kAddModelTitle = "Add a model";
inline constexpr std::string_view kAddModelPlaceholder = "author/model";
inline constexpr std::string_view kAddButtonTitle = "Add";
// Ends with a space, so whatever is appended after it stays separated.
inline constexpr std::string_view kCatalogFetchedPrefix = "Model list and prices fetched ";
inline constexpr std::string_view kCatalogNotFetched = "The model list hasn\xE2\x80\x99t been fetched yet.";
// Starts and ends with a space so it can sit between other sentences. Passing it through trimmed()
// would run them together.
inline constexpr std::string_view kPricingFootnote = " Pricing is fetched from OpenRouter, never bundled with the app. ";
// The remove action applies only to added models; defaults can only be disabled.
inline constexpr std::string_view kDefaultModelsFootnote =
    "Default models can be turned off but not removed \xE2\x80\x94 use Restore Default List to bring them back.";

// Transcript output.
inline constexpr std::string_view kSelectModelFirstText = "Select a model before choosing transcript options.";
inline constexpr std::string_view kSaveAsTitle = "Save as";
inline constexpr std::string_view kSpeakerLabelsTitle = "Include speaker labels";
inline constexpr std::string_view kSpeakerHelpText =
    "Long recordings are transcribed in parts. Speaker numbers restart in each part, so the same number may refer "
    "to a different person.";
inline constexpr std::string_view kNamesListTitle = "Names and specialist words";
inline constexpr std::string_view kNamesListHelp =
    "Add names or specialist terms expected in these recordings, one per line. These are hints, not automatic "
    "replacements.";
// This states limits to the user. Keep the numbers in step with the limits the vocabulary handling
// applies.
inline constexpr std::string_view kNamesListUploadHelp =
    "These words are uploaded with your audio. Up to 50 lines, 100 characters each.";
// The list persists across transcriptions, which is why the pane opens the names group on
// appearing whenever the stored list has terms.
inline constexpr std::string_view kNamesListKeptHelp =
    "This list is saved for future transcriptions. Clear it when changing topics.";
inline constexpr std::string_view kClearListTitle = "Clear list";

// Language and instructions.
inline constexpr std::string_view kLanguageRowTitle = "Language";
inline constexpr std::string_view kLanguageDetectedText = "Detected automatically";
inline constexpr std::string_view kSpokenLanguageTitle = "Spoken language";
inline constexpr std::string_view kDetectAutomaticallyTitle = "Detect automatically";
// This text and the next belong to the language section. placeSections shows that section only
// when the resolved model's route is speech-to-text.
inline constexpr std::string_view kLanguageUnknownHelp =
    "The language hint is sent only when the model advertises support for it.";
inline constexpr std::string_view kLanguageAcceptedHelp =
    "This model accepts a language hint, so the choice above is sent with the audio.";
inline constexpr std::string_view kBuiltInInstructionsTitle = "Built-in instructions";
inline constexpr std::string_view kCustomInstructionsTitle = "Custom instructions";
inline constexpr std::string_view kInstructionsEditorName = "Custom transcription instructions";
inline constexpr std::string_view kSaveInstructionsTitle = "Save Instructions";
inline constexpr std::string_view kResetToBuiltInTitle = "Reset to Built-in";
// The instructions section appears only when the resolved route is not speech-to-text, which
// matches the chat-model wording here.
inline constexpr std::string_view kInstructionsHelp =
    "Sent only to chat models that accept audio or video. Anything written here is uploaded with the media, so keep "
    "it free of private detail.";

// Privacy.
inline constexpr std::string_view kUploadsNotApprovedText = "Uploads not yet approved";
// Together with the not-approved text, these are the three approval states the privacy group can
// report.
inline constexpr std::string_view kAudioApprovedText = "Audio uploads approved";
inline constexpr std::string_view kAudioVideoApprovedText = "Audio and video uploads approved";
inline constexpr std::string_view kReviewUploadNoticeTitle = "Review upload notice\xE2\x80\xA6";
inline constexpr std::string_view kWithdrawApprovalTitle = "Withdraw approval";
inline constexpr std::string_view kReviewVideoNoticeTitle = "Review video-upload notice\xE2\x80\xA6";
inline constexpr std::string_view kWithdrawVideoApprovalTitle = "Withdraw video approval";
// This pairs with the video-only route help: the whole file goes to such a model, so audio
// approval alone does not cover it.
inline constexpr std::string_view kVideoApprovalHelp =
    "A model that accepts video only receives the whole file, so it needs its own approval.";
inline constexpr std::string_view kWithdrawHelp =
    "Withdrawing stops uploads for new transcriptions; cancel a running one in the queue to stop it now. Transcripts "
    "already saved on this computer are left alone \xE2\x80\x94 they are documents you created.";

// Transcript destination.
inline constexpr std::string_view kSaveToTitle = "Save to";
inline constexpr std::string_view kSameFolderOption = "Same folder as the video";
inline constexpr std::string_view kCustomFolderOption = "Custom folder\xE2\x80\xA6";
inline constexpr std::string_view kChooseFolderTitle = "Choose Folder\xE2\x80\xA6";
inline constexpr std::string_view kChooseFolderMessage = "Choose a folder for transcripts";
// Applies when the custom folder option is chosen but no folder has been picked yet.
inline constexpr std::string_view kNoFolderChosenText = "No folder chosen \xE2\x80\x94 pick one, or transcriptions will fail.";
inline constexpr std::string_view kCheckingText = "Checking\xE2\x80\xA6";
inline constexpr std::string_view kFolderMissingText =
    "Not available right now \xE2\x80\x94 transcriptions to it will fail until it\xE2\x80\x99s back.";
// This is an alias, so the pane and other destination settings show identical wording for a failed
// bookmark.
inline constexpr std::string_view kBookmarkFailedText = app::kBookmarkFailedMessage;
inline constexpr std::string_view kDestinationNote =
    "Also used by file-manager transcription actions. Your original video stays unchanged.";

// code is a two-letter ISO 639-1 language code; name is the English name shown to the user.
struct LanguageChoice {
    std::string_view code;
    std::string_view name;
};
// The list has thirteen entries: English first, then the rest alphabetically by name. Keep that
// order when adding a language.
inline constexpr LanguageChoice transcriptionLanguageChoices[] = {
    {"en", "English"}, {"zh", "Chinese"}, {"nl", "Dutch"},   {"fr", "French"}, {"de", "German"},
    {"hi", "Hindi"},   {"it", "Italian"}, {"ja", "Japanese"}, {"ko", "Korean"}, {"pl", "Polish"},
    {"pt", "Portuguese"}, {"ru", "Russian"}, {"es", "Spanish"}};

} // namespace kestrova::transcription

namespace kestrova::transcription {
// Shown in place of the subtitle, speaker and names options when the resolved model only produces
// plain text.
inline constexpr std::string_view kOtherModelPlainTextHelp =
    "This model saves plain text. Subtitles, speaker labels and names are available with MAI-Transcribe 2.";
inline constexpr std::string_view kOptionsKeptHelp = "Your MAI 2 options are kept and will apply when you switch back.";
// A model's route in the roster: a word on its row and the help of its tooltip.
inline constexpr std::string_view kRouteUnclassifiedWord = "Not classified";
// There are five route states, each with a short row word and a longer tooltip help; edit the word
// and help of a route as a pair.
inline constexpr std::string_view kRouteUnclassifiedHelp =
    "Not in the fetched model list yet \xE2\x80\x94 refresh the list to classify it.";
inline constexpr std::string_view kRouteSttWord = "STT";
inline constexpr std::string_view kRouteSttHelp =
    "Speech-to-text model \xE2\x80\x94 audio is sent to a dedicated transcription endpoint.";
inline constexpr std::string_view kRouteAudioWord = "Audio";
inline constexpr std::string_view kRouteAudioHelp =
    "Chat model that accepts audio \xE2\x80\x94 only the extracted audio is sent.";
inline constexpr std::string_view kRouteVideoWord = "Video-only";
inline constexpr std::string_view kRouteVideoHelp =
    "Chat model that accepts video only \xE2\x80\x94 the whole video file is sent.";
inline constexpr std::string_view kRouteUnsupportedWord = "Unsupported";
inline constexpr std::string_view kRouteUnsupportedHelp =
    "This model accepts neither audio nor video, so it can\xE2\x80\x99t transcribe.";
// The transcript formats: a label in the menu and the help under it.
inline constexpr std::string_view kTextFormatLabel = "Plain text (.txt)";
// Each format label carries its file extension, and each help says what the file is for. The
// subtitle helps repeat that the video itself is not changed.
inline constexpr std::string_view kTextFormatHelp = "A text file to read, copy or edit.";
inline constexpr std::string_view kSrtFormatLabel = "Subtitles (.srt)";
inline constexpr std::string_view kSrtFormatHelp =
    "A separate subtitle file for video players and editors. Your video stays unchanged.";
inline constexpr std::string_view kVttFormatLabel = "Web subtitles (.vtt)";
inline constexpr std::string_view kVttFormatHelp =
    "A separate subtitle file for web video. Your video stays unchanged.";
} // namespace kestrova::transcription
