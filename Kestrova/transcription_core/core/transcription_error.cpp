/*
 * Maps each failure case to the sentence a user sees and to its identifier for logs, and judges an
 * error answer's body. message() looks codes up in the message table, except consentDenied, whose
 * sentence depends on the consent kind. caseName and operator<< use the name table, which also
 * lists consentDenied. classifyErrorBody decodes the body with ORErrorResponse, then checks its
 * code, then its message, then its provider metadata, and returns the first verdict found.
 */
#include "Kestrova/transcription_core/core/transcription_error.h"

#include "Kestrova/transcription_core/core/or_error_response.h"
#include "Kestrova/transcription_core/core/text_rules.h"
#include "Kestrova/transcription_core/core/transcription_texts.h"
#include "kestrova_base/text/message_table.h"
#include "kestrova_base/text/utf8_text.h"

#include <array>
#include <ostream>

namespace kestrova::transcription {

namespace {

using Code = TranscriptionError::Code;

// Every case but consentDenied, which message() answers before this table is consulted; a new Code
// needs a row here and in kNames.
constexpr base::MessageText<Code> kMessages[] = {
    {Code::keyMissing, texts::kKeyMissing},
    {Code::keychainUnreadable, texts::kKeychainUnreadable},
    {Code::unauthorized, texts::kUnauthorized},
    {Code::insufficientCredit, texts::kInsufficientCredit},
    {Code::rateLimited, texts::kRateLimited},
    {Code::providerUnavailable, texts::kProviderUnavailable},
    {Code::privacyRoutingRefused, texts::kPrivacyRoutingRefused},
    {Code::oversizeVideo, texts::kOversizeVideo},
    {Code::sourceUnreadable, texts::kSourceUnreadable},
    {Code::sourceChanged, texts::kSourceChanged},
    {Code::sourcePreparationFailed, texts::kSourcePreparationFailed},
    {Code::sourceQueueFull, texts::kSourceQueueFull},
    {Code::trimUnsupportedForVideoModel, texts::kTrimUnsupportedForVideoModel},
    {Code::toolsUnavailable, texts::kToolsUnavailable},
    {Code::noAudioTrack, texts::kNoAudioTrack},
    {Code::audioRequestTooLarge, texts::kAudioRequestTooLarge},
    {Code::noSpeech, texts::kNoSpeech},
    {Code::unsupportedModel, texts::kUnsupportedModel},
    {Code::modelUnavailable, texts::kModelUnavailable},
    {Code::network, texts::kNetwork},
    {Code::badResponse, texts::kBadResponse},
    {Code::extractionFailed, texts::kExtractionFailed},
    {Code::unsupportedInput, texts::kUnsupportedInput},
    {Code::audioDurationUnknown, texts::kAudioDurationUnknown},
    {Code::invalidTranscriptionOptions, texts::kInvalidTranscriptionOptions},
    {Code::writeFailed, texts::kWriteFailed},
    {Code::destinationUnavailable, texts::kDestinationUnavailable},
    {Code::cancelled, texts::kCancelled},
};

// Matched whole against the lower-cased error code, so "Data_Policy" counts but "data_policy_x"
// does not.
constexpr std::array<std::string_view, 4> kPrivacyCodes = {
    "no_allowed_providers", "data_policy", "invalid_data_policy", "data_policy_violation"};
// Matched as substrings of the lower-cased message; both the underscore and the space spelling of
// data collection are listed so either wording matches.
constexpr std::array<std::string_view, 5> kPrivacyPhrases = {
    "data policy", "data_collection", "data collection", "no allowed providers", "no endpoints found"};

// Includes consentDenied, unlike kMessages, since a name needs no consent kind.
constexpr base::MessageText<Code> kNames[] = {
    {Code::consentDenied, "consentDenied"},
    {Code::keyMissing, "keyMissing"},
    {Code::keychainUnreadable, "keychainUnreadable"},
    {Code::unauthorized, "unauthorized"},
    {Code::insufficientCredit, "insufficientCredit"},
    {Code::rateLimited, "rateLimited"},
    {Code::providerUnavailable, "providerUnavailable"},
    {Code::privacyRoutingRefused, "privacyRoutingRefused"},
    {Code::oversizeVideo, "oversizeVideo"},
    {Code::sourceUnreadable, "sourceUnreadable"},
    {Code::sourceChanged, "sourceChanged"},
    {Code::sourcePreparationFailed, "sourcePreparationFailed"},
    {Code::sourceQueueFull, "sourceQueueFull"},
    {Code::trimUnsupportedForVideoModel, "trimUnsupportedForVideoModel"},
    {Code::toolsUnavailable, "toolsUnavailable"},
    {Code::noAudioTrack, "noAudioTrack"},
    {Code::audioRequestTooLarge, "audioRequestTooLarge"},
    {Code::noSpeech, "noSpeech"},
    {Code::unsupportedModel, "unsupportedModel"},
    {Code::modelUnavailable, "modelUnavailable"},
    {Code::network, "network"},
    {Code::badResponse, "badResponse"},
    {Code::extractionFailed, "extractionFailed"},
    {Code::unsupportedInput, "unsupportedInput"},
    {Code::audioDurationUnknown, "audioDurationUnknown"},
    {Code::invalidTranscriptionOptions, "invalidTranscriptionOptions"},
    {Code::writeFailed, "writeFailed"},
    {Code::destinationUnavailable, "destinationUnavailable"},
    {Code::cancelled, "cancelled"},
};

} // namespace

std::string_view TranscriptionError::message() const
{
    // Any kind other than videoUpload, including the default audioUpload, gets the audio sentence.
    if (m_code == Code::consentDenied)
        return m_kind == TranscriptionConsentKind::videoUpload ? texts::kConsentDeniedVideo : texts::kConsentDeniedAudio;
    return base::messageIn(kMessages, m_code);
}

std::string_view caseName(TranscriptionError::Code code)
{
    return base::messageIn(kNames, code);
}

// Prints "network" for a plain case and "consentDenied(videoUpload)" for a denied video consent;
// consentKind() is empty for every other case, so only consentDenied gets the suffix.
std::ostream& operator<<(std::ostream& stream, const TranscriptionError& error)
{
    stream << caseName(error.code());
    if (auto kind = error.consentKind())
        stream << (*kind == TranscriptionConsentKind::videoUpload ? "(videoUpload)" : "(audioUpload)");
    return stream;
}

std::optional<ErrorBodyVerdict> classifyErrorBody(std::string_view body)
{
    // A body of exactly 65,536 bytes is still parsed; one byte more gives no verdict without any
    // decoding.
    if (body.empty() || body.size() > kMaxErrorBodyBytes)
        return std::nullopt;
    auto decoded = ORErrorResponse::decode(body);
    // A body that decodes but has no error object gives no verdict, the same as an undecodable
    // one.
    if (!decoded || !decoded->error)
        return std::nullopt;
    const ORErrorResponse::Error& error = *decoded->error;
    if (error.code) {
        const std::string code = lowercasedText(*error.code);
        for (std::string_view known : kPrivacyCodes) {
            if (code == known)
                return ErrorBodyVerdict::privacyRouting;
        }
    }
    if (error.message) {
        const std::string message = lowercasedText(*error.message);
        // Example: "No endpoints found matching your data policy" lower-cases to text containing
        // "no endpoints found" and returns privacyRouting.
        for (std::string_view phrase : kPrivacyPhrases) {
            if (message.find(phrase) != std::string::npos)
                return ErrorBodyVerdict::privacyRouting;
        }
    }
    // The privacy checks come first, so a body that names a provider and also carries a privacy
    // code or phrase is privacyRouting, not providerFailure; a provider_name of only spaces or
    // newlines trims to empty and gives no verdict.
    if (error.metadata && error.metadata->provider_name
        && !base::trimWhitespaceAndNewlines(*error.metadata->provider_name).empty())
        return ErrorBodyVerdict::providerFailure;
    // No privacy marker and no named provider.
    return std::nullopt;
}

} // namespace kestrova::transcription
