// The consent sheet's texts and where its privacy link goes.
#pragma once

#include "Kestrova/transcription_core/core/transcription_consent.h"

#include <array>
#include <string_view>

namespace kestrova::transcription {

// The heading of the sheet. consentTitle shows it for audioUpload and shows the video title for
// any other kind.
inline constexpr std::string_view kAudioConsentTitle = "Send audio to OpenRouter?";
inline constexpr std::string_view kVideoConsentTitle = "Send this video to OpenRouter?";

// The first paragraph for audio consent, telling what leaves the computer.
// kConsentSharedParagraphs follows it for both kinds.
inline constexpr std::string_view kAudioConsentWhatIsSentText =
    "Kestrova extracts the audio from your video on this computer, then uploads that audio to OpenRouter. Any "
    "vocabulary hints you enter are sent with the audio. The video file itself is not uploaded.";
// The first paragraph for video consent. consentWhatIsSentText chooses it for every kind that is
// not audioUpload.
inline constexpr std::string_view kVideoConsentWhatIsSentText =
    "The model you selected accepts video, not audio. That means the whole video file \xE2\x80\x94 picture and "
    "sound \xE2\x80\x94 is uploaded to OpenRouter.";

// The paragraphs after the first, the same for both kinds.
inline constexpr std::array<std::string_view, 4> kConsentSharedParagraphs = {
    "OpenRouter passes what you send to the provider that runs the model you chose. Those providers are third "
    "parties with their own terms and their own retention practices.",
    "Retention of your audio, video and transcripts depends on the provider and your OpenRouter account settings. "
    "Kestrova does not guarantee zero retention. A policy against training on your data does not mean it is never "
    "stored.",
    "Converting, extracting audio, and everything else in Kestrova still happen entirely on your computer. Only "
    "transcription uploads anything.",
    "You can withdraw this approval at any time in Settings \xE2\x96\xB8 Transcription. Transcripts already saved on "
    "your computer are yours and are never deleted by withdrawing.",
};

// The label of the privacy link. The next constant is where that link opens.
inline constexpr std::string_view kConsentPrivacyLinkText = "Read the privacy policy";
inline constexpr std::string_view kConsentPrivacyPolicyAddress = "https://kestrova.app/privacy";

// The labels of the two buttons on the sheet, one to decline the upload and one to approve it.
inline constexpr std::string_view kConsentDeclineButtonText = "Don\xE2\x80\x99t Upload";
inline constexpr std::string_view kConsentApproveButtonText = "Upload and Transcribe";

// The test is equality with audioUpload, so videoUpload and any other kind get the video title.
// Being constexpr, it can also pick the title at compile time.
inline constexpr std::string_view consentTitle(TranscriptionConsentKind kind)
{
    return kind == TranscriptionConsentKind::audioUpload ? kAudioConsentTitle : kVideoConsentTitle;
}

// The choice works the same way as in consentTitle: audioUpload gets the audio paragraph and every
// other kind gets the video one.
inline constexpr std::string_view consentWhatIsSentText(TranscriptionConsentKind kind)
{
    return kind == TranscriptionConsentKind::audioUpload ? kAudioConsentWhatIsSentText : kVideoConsentWhatIsSentText;
}

} // namespace kestrova::transcription
