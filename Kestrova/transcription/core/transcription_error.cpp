// Each error case beside its identifier and its sentence, in one table.
#include "Kestrova/transcription/core/transcription_error.h"

#include "Kestrova/transcription/core/transcription_error_texts.h"

#include <array>
#include <cassert>
#include <ostream>

namespace kestrova::transcription {

namespace {

using Case = TranscriptionError::Case;

// One row per Case, holding its identifier for logs and the sentence the user sees; rowOf finds a
// row by the Case's numeric value.
struct Row {
    Case value;
    std::string_view name;
    std::string_view message;
};

// consentDenied's message depends on its kind; the row holds the audio one.
constexpr std::array<Row, TranscriptionError::kCaseCount> kRows{{
    {Case::consentDenied, "consentDenied", texts::kConsentDeniedAudio},
    {Case::keyMissing, "keyMissing", texts::kKeyMissing},
    {Case::keychainUnreadable, "keychainUnreadable", texts::kKeychainUnreadable},
    {Case::unauthorized, "unauthorized", texts::kUnauthorized},
    {Case::insufficientCredit, "insufficientCredit", texts::kInsufficientCredit},
    {Case::rateLimited, "rateLimited", texts::kRateLimited},
    {Case::providerUnavailable, "providerUnavailable", texts::kProviderUnavailable},
    {Case::privacyRoutingRefused, "privacyRoutingRefused", texts::kPrivacyRoutingRefused},
    {Case::oversizeVideo, "oversizeVideo", texts::kOversizeVideo},
    {Case::sourceUnreadable, "sourceUnreadable", texts::kSourceUnreadable},
    {Case::sourceChanged, "sourceChanged", texts::kSourceChanged},
    {Case::sourcePreparationFailed, "sourcePreparationFailed", texts::kSourcePreparationFailed},
    {Case::sourceQueueFull, "sourceQueueFull", texts::kSourceQueueFull},
    {Case::trimUnsupportedForVideoModel, "trimUnsupportedForVideoModel", texts::kTrimUnsupportedForVideoModel},
    {Case::toolsUnavailable, "toolsUnavailable", texts::kToolsUnavailable},
    {Case::noAudioTrack, "noAudioTrack", texts::kNoAudioTrack},
    {Case::audioRequestTooLarge, "audioRequestTooLarge", texts::kAudioRequestTooLarge},
    {Case::noSpeech, "noSpeech", texts::kNoSpeech},
    {Case::unsupportedModel, "unsupportedModel", texts::kUnsupportedModel},
    {Case::modelUnavailable, "modelUnavailable", texts::kModelUnavailable},
    {Case::network, "network", texts::kNetwork},
    {Case::badResponse, "badResponse", texts::kBadResponse},
    {Case::extractionFailed, "extractionFailed", texts::kExtractionFailed},
    {Case::unsupportedInput, "unsupportedInput", texts::kUnsupportedInput},
    {Case::audioDurationUnknown, "audioDurationUnknown", texts::kAudioDurationUnknown},
    {Case::invalidTranscriptionOptions, "invalidTranscriptionOptions", texts::kInvalidTranscriptionOptions},
    {Case::writeFailed, "writeFailed", texts::kWriteFailed},
    {Case::destinationUnavailable, "destinationUnavailable", texts::kDestinationUnavailable},
    {Case::cancelled, "cancelled", texts::kCancelled},
}};

// Row i must hold the Case whose value is i. With only 28 rows, the 29th is zero-filled, holds
// consentDenied at index 28 and fails; a reordered row fails the same way, and more than
// kCaseCount rows do not compile.
constexpr bool rowsFollowTheCases()
{
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].value) != i)
            return false;
    }
    return true;
}
// Evaluated at compile time, so a table out of step with the enum fails the build.
static_assert(rowsFollowTheCases());

// In debug builds the assert catches a Case beyond the table, such as one added to the enum
// without raising kCaseCount.
const Row& rowOf(Case value)
{
    auto index = static_cast<std::size_t>(value);
    assert(index < kRows.size());
    return kRows[index];
}

} // namespace

// consentDenied is the only case whose sentence depends on more than the case: the video kind
// takes its own text, and every other case comes from the table.
std::string_view TranscriptionError::message() const
{
    if (m_case == Case::consentDenied && m_consent == TranscriptionConsentKind::videoUpload)
        return texts::kConsentDeniedVideo;
    return rowOf(m_case).message;
}

std::string_view caseName(TranscriptionError::Case value)
{
    return rowOf(value).name;
}

// consentDenied prints with its kind, as "consentDenied(videoUpload)"; any other case prints its
// identifier alone, as "network".
std::ostream& operator<<(std::ostream& stream, const TranscriptionError& error)
{
    stream << caseName(error.value());
    if (error.value() == TranscriptionError::Case::consentDenied)
        stream << (error.consent() == TranscriptionConsentKind::videoUpload ? "(videoUpload)" : "(audioUpload)");
    return stream;
}

} // namespace kestrova::transcription
