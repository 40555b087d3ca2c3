// Upload consent: the user's two approvals (audio, whole video) as kept in the preferences,
// the level a route's consent reaches, and granting and withdrawing. Only the current consent
// version counts, so a change of what is uploaded asks again. Readers are safe on any thread.
#pragma once

#include "Kestrova/transcription_core/core/transcription_consent.h"
#include "Kestrova/transcription_core/core/transcription_route.h"
#include "kestrova_base/log/logger.h"
#include "presets_model/preferences.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::transcription {

inline constexpr std::string_view kAudioUploadConsentVersionKey = "transcriptionUploadConsentVersion";
inline constexpr std::string_view kAudioUploadConsentGrantedAtKey = "transcriptionUploadConsentGrantedAt";
inline constexpr std::string_view kVideoUploadConsentVersionKey = "transcriptionVideoUploadConsentVersion";
inline constexpr std::string_view kVideoUploadConsentGrantedAtKey = "transcriptionVideoUploadConsentGrantedAt";

// The version a grant stores; a lower stored version counts as no consent.
inline constexpr std::int64_t kTranscriptionConsentVersion = 2;

inline constexpr TranscriptionConsentKind kAllTranscriptionConsentKinds[] = {TranscriptionConsentKind::audioUpload,
                                                                             TranscriptionConsentKind::videoUpload};
// "audioUpload", "videoUpload".
std::string_view rawValue(TranscriptionConsentKind kind);

std::string_view consentVersionKey(TranscriptionConsentKind kind);
std::string_view consentGrantedAtKey(TranscriptionConsentKind kind);

// 0: no usable audio consent; 1: audio consent only where the route also needs video consent;
// 2: enough for the route. No route (none known yet) needs both, like the video route. Reads only.
int transcriptionConsentLevel(std::optional<TranscriptionRoute> route, const presets::PreferenceSource& defaults);

// Stores the time, then the current version, and logs the grant. GUI thread.
void grantTranscriptionConsent(TranscriptionConsentKind kind, presets::Preferences& defaults,
                               std::chrono::system_clock::time_point date,
                               const base::Logger& log = base::categoryLogger(base::LogCategory::transcription));

// Removes the kind's keys (audio also takes video with it) and logs it. GUI thread.
void withdrawTranscriptionConsent(TranscriptionConsentKind kind, presets::Preferences& defaults,
                                  const base::Logger& log = base::categoryLogger(base::LogCategory::transcription));

} // namespace kestrova::transcription
