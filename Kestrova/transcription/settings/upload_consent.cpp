/*
 * Records, reads and withdraws the user's consent to upload audio and video. Each kind keeps a
 * consent version and a grant time in the preferences. A grant counts only while its stored
 * version is at least kTranscriptionConsentVersion, so raising that constant makes earlier grants
 * lapse. Video consent rests on audio consent: the level function checks audio first, and
 * withdrawing audio also clears video.
 */
#include "Kestrova/transcription/settings/upload_consent.h"

#include <string>

namespace kestrova::transcription {

namespace {

// A missing version, or one of another type, is no consent.
bool hasCurrentConsent(TranscriptionConsentKind kind, const presets::PreferenceSource& defaults)
{
    // The comparison is >=, so a stored version above the current one still counts as consent.
    return defaults.intValue(consentVersionKey(kind)).value_or(0) >= kTranscriptionConsentVersion;
}

} // namespace

std::string_view rawValue(TranscriptionConsentKind kind)
{
    switch (kind) {
    case TranscriptionConsentKind::audioUpload: return "audioUpload";
    case TranscriptionConsentKind::videoUpload: return "videoUpload";
    }
    // Reached only for a value outside the enum's cases.
    return "audioUpload";
}

std::string_view consentVersionKey(TranscriptionConsentKind kind)
{
    return kind == TranscriptionConsentKind::audioUpload ? kAudioUploadConsentVersionKey : kVideoUploadConsentVersionKey;
}

std::string_view consentGrantedAtKey(TranscriptionConsentKind kind)
{
    return kind == TranscriptionConsentKind::audioUpload ? kAudioUploadConsentGrantedAtKey
                                                         : kVideoUploadConsentGrantedAtKey;
}

int transcriptionConsentLevel(std::optional<TranscriptionRoute> route, const presets::PreferenceSource& defaults)
{
    if (!hasCurrentConsent(TranscriptionConsentKind::audioUpload, defaults))
        return 0;
    // If audio consent is present and the route is known and not videoChat, audio consent is
    // enough. For example, audioChat gives 2.
    if (route && *route != TranscriptionRoute::videoChat)
        return 2;
    // For videoChat or an unknown route, video consent raises the level to 2; without it the level
    // is 1.
    return hasCurrentConsent(TranscriptionConsentKind::videoUpload, defaults) ? 2 : 1;
}

void grantTranscriptionConsent(TranscriptionConsentKind kind, presets::Preferences& defaults,
                               std::chrono::system_clock::time_point date, const base::Logger& log)
{
    // Seconds since the epoch, stored as a double with its fractional part kept.
    const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count();
    defaults.set(std::string(consentGrantedAtKey(kind)), presets::PreferenceValue(seconds));
    defaults.set(std::string(consentVersionKey(kind)), presets::PreferenceValue(kTranscriptionConsentVersion));
    log.log("upload consent granted kind=%{public}s version=%{public}ld", rawValue(kind),
            static_cast<long>(kTranscriptionConsentVersion));
}

void withdrawTranscriptionConsent(TranscriptionConsentKind kind, presets::Preferences& defaults,
                                  const base::Logger& log)
{
    // The video approval rests on the audio one, so withdrawing audio withdraws both.
    for (TranscriptionConsentKind cleared : kAllTranscriptionConsentKinds) {
        // Withdrawing video skips the audio keys, so audio consent survives and video routes drop
        // from level 2 to level 1.
        if (kind == TranscriptionConsentKind::videoUpload && cleared == TranscriptionConsentKind::audioUpload)
            continue;
        defaults.remove(consentVersionKey(cleared));
        defaults.remove(consentGrantedAtKey(cleared));
    }
    log.log("upload consent withdrawn kind=%{public}s", rawValue(kind));
}

} // namespace kestrova::transcription
