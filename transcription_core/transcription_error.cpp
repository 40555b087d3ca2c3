/*
 * Gives each transcription error code its user-facing text, and judges a provider's error response
 * body. The judgement rejects empty or oversized bodies, then parses with a bound and decodes the
 * "error" object. It then checks for a known privacy code, then for a privacy phrase inside the
 * lowercased message, and only then for a provider name. Because of that order, a privacy match
 * wins over a provider failure, and anything unmatched gives no verdict.
 */
#include "transcription_core/transcription_error.h"

#include "transcription_core/transcription_texts.h"
#include "transcription_core/text_rules.h"

#include "converter_engine/message_table.h"
#include "converter_engine/strict_json.h"
#include "converter_engine/utf8_text.h"
#include "presets_model/bounded_json.h"

#include <array>

namespace kestrova::transcription {

namespace {

namespace sj = engine::strict_json;
using Code = TranscriptionError::Code;

// consentDenied has no row here: message() answers it before the lookup, choosing the video or
// audio text by the consent kind.
constexpr engine::MessageText<Code> kMessages[] = {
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

// Codes must equal an entry after lowercasing, whereas phrases only need to appear inside the
// message; "No endpoints found for model" matches the phrase "no endpoints found".
constexpr std::array<std::string_view, 4> kPrivacyCodes = {
    "no_allowed_providers", "data_policy", "invalid_data_policy", "data_policy_violation"};
constexpr std::array<std::string_view, 5> kPrivacyPhrases = {
    "data policy", "data_collection", "data collection", "no allowed providers", "no endpoints found"};

// The parts of an error body the verdict reads. A member of the wrong type fails the decode,
// as the service's error record would; absent and null read as absent.
struct ErrorBody {
    std::optional<std::string> code; // a string as is; any other kind can never match the codes
    std::optional<std::string> message;
    std::optional<std::string> providerName;
};

// Gives nothing when the body is not an object, has no "error" object, or has a message or
// provider_name that readText refuses; metadata that is present but not an object also drops the
// whole body.
std::optional<ErrorBody> decodeErrorBody(std::string_view body)
{
    auto document = presets::parseBoundedJson(body);
    if (!document || !document->is_object())
        return std::nullopt;
    const nlohmann::json* error = sj::member(*document, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    ErrorBody decoded;
    if (const nlohmann::json* code = sj::member(*error, "code")) {
        // NOTE: a number arrives as its decimal text, other kinds as empty text; neither can
        // name a privacy code, so only a string's value matters here.
        decoded.code = code->is_string() ? code->get<std::string>() : std::string();
    }
    if (!sj::readText(*error, "message", decoded.message))
        return std::nullopt;
    if (const nlohmann::json* metadata = sj::member(*error, "metadata")) {
        if (!metadata->is_object() || !sj::readText(*metadata, "provider_name", decoded.providerName))
            return std::nullopt;
    }
    return decoded;
}

} // namespace

std::string_view TranscriptionError::message() const
{
    if (m_code == Code::consentDenied)
        return m_kind == TranscriptionConsentKind::videoUpload ? texts::kConsentDeniedVideo : texts::kConsentDeniedAudio;
    return engine::messageIn(kMessages, m_code);
}

std::optional<ErrorBodyVerdict> classifyErrorBody(std::string_view body)
{
    // Empty bodies and bodies over kMaxErrorBodyBytes are refused before any parsing.
    if (body.empty() || body.size() > kMaxErrorBodyBytes)
        return std::nullopt;
    auto decoded = decodeErrorBody(body);
    if (!decoded)
        return std::nullopt;
    if (decoded->code) {
        // Lowercasing lets "DATA_POLICY" match "data_policy".
        const std::string code = lowercasedText(*decoded->code);
        for (std::string_view known : kPrivacyCodes) {
            if (code == known)
                return ErrorBodyVerdict::privacyRouting;
        }
    }
    if (decoded->message) {
        const std::string message = lowercasedText(*decoded->message);
        for (std::string_view phrase : kPrivacyPhrases) {
            if (message.find(phrase) != std::string::npos)
                return ErrorBodyVerdict::privacyRouting;
        }
    }
    // A provider name made only of spaces or newlines does not count, so "  " gives no verdict.
    if (decoded->providerName && !engine::trimWhitespaceAndNewlines(*decoded->providerName).empty())
        return ErrorBodyVerdict::providerFailure;
    return std::nullopt;
}

} // namespace kestrova::transcription
