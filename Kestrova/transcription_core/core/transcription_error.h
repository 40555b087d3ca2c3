// The one failure type of transcription, each case with the sentence the user sees, and the
// verdict on an error answer's body that the service client's status mapping needs.
#pragma once

#include "Kestrova/transcription_core/core/transcription_consent.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace kestrova::transcription {

// A plain value; any thread. Thrown as is by cancellation checks (see cancellation_check.h).
class TranscriptionError {
public:
    // Written to logs by number: never renumber.
    enum class Code : std::uint8_t {
        consentDenied = 1,
        keyMissing = 2,
        keychainUnreadable = 3,
        unauthorized = 4,
        insufficientCredit = 5,
        rateLimited = 6,
        providerUnavailable = 7,
        privacyRoutingRefused = 8,
        oversizeVideo = 9,
        sourceUnreadable = 10,
        sourceChanged = 11,
        sourcePreparationFailed = 12,
        sourceQueueFull = 13,
        trimUnsupportedForVideoModel = 14,
        toolsUnavailable = 15,
        noAudioTrack = 16,
        audioRequestTooLarge = 17,
        noSpeech = 18,
        unsupportedModel = 19,
        modelUnavailable = 20,
        network = 21,
        badResponse = 22,
        extractionFailed = 23,
        unsupportedInput = 24,
        audioDurationUnknown = 25,
        invalidTranscriptionOptions = 26,
        writeFailed = 27,
        destinationUnavailable = 28,
        cancelled = 29,
    };
    static constexpr int kCaseCount = 29;

    // Any case but consentDenied, which needs its kind.
    // Implicit, so that `return Code::network;` reads as the failure it is.
    constexpr TranscriptionError(Code code)
        : m_code(code)
    {
        assert(code != Code::consentDenied);
    }
    static constexpr TranscriptionError consentDenied(TranscriptionConsentKind kind)
    {
        return TranscriptionError(Code::consentDenied, kind);
    }

    constexpr Code code() const { return m_code; }
    // The kind of a consentDenied value; none for every other case.
    constexpr std::optional<TranscriptionConsentKind> consentKind() const
    {
        if (m_code != Code::consentDenied)
            return std::nullopt;
        return m_kind;
    }

    // The user's sentence; every case has one.
    std::string_view message() const;

    bool operator==(const TranscriptionError&) const = default;

private:
    constexpr TranscriptionError(Code code, TranscriptionConsentKind kind) : m_code(code), m_kind(kind) {}

    Code m_code;
    // Only meaningful for consentDenied; fixed otherwise so that equality ignores it.
    TranscriptionConsentKind m_kind = TranscriptionConsentKind::audioUpload;
};

// The case's identifier ("network"), for logs and test output.
std::string_view caseName(TranscriptionError::Code code);
// The case's identifier, with the approval kind of a consentDenied.
std::ostream& operator<<(std::ostream& stream, const TranscriptionError& error);

// What an error answer's body says beyond its status.
enum class ErrorBodyVerdict {
    privacyRouting,  // refused under a data-policy or provider-routing restriction
    providerFailure, // names a provider that failed
};

// Bodies above this size are not parsed.
inline constexpr std::size_t kMaxErrorBodyBytes = 65'536;

// The verdict on an error answer's raw body; none for an empty, oversized or undecodable body
// (see ORErrorResponse) or one without an "error" object. Pure, any thread, never fails.
std::optional<ErrorBodyVerdict> classifyErrorBody(std::string_view body);

} // namespace kestrova::transcription
