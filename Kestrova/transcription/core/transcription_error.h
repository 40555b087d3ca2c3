// The one failure type of transcription: a case, and for a refused upload which approval is missing.
#pragma once

#include <iosfwd>
#include <string_view>

namespace kestrova::transcription {

// Never renumber.
enum class TranscriptionConsentKind { audioUpload, videoUpload };

class TranscriptionError {
public:
    // Never renumber: the order is the declaration order the user messages are listed in.
    enum class Case {
        consentDenied,
        keyMissing,
        keychainUnreadable,
        unauthorized,
        insufficientCredit,
        rateLimited,
        providerUnavailable,
        privacyRoutingRefused,
        oversizeVideo,
        sourceUnreadable,
        sourceChanged,
        sourcePreparationFailed,
        sourceQueueFull,
        trimUnsupportedForVideoModel,
        toolsUnavailable,
        noAudioTrack,
        audioRequestTooLarge,
        noSpeech,
        unsupportedModel,
        modelUnavailable,
        network,
        badResponse,
        extractionFailed,
        unsupportedInput,
        audioDurationUnknown,
        invalidTranscriptionOptions,
        writeFailed,
        destinationUnavailable,
        cancelled,
    };
    static constexpr int kCaseCount = 29;

    // Implicit, so `return Case::network;` reads as the case it is.
    constexpr TranscriptionError(Case value) : m_case(value) {}

    static constexpr TranscriptionError consentDenied(TranscriptionConsentKind kind)
    {
        TranscriptionError error(Case::consentDenied);
        error.m_consent = kind;
        return error;
    }

    constexpr Case value() const { return m_case; }
    // Meaningful for consentDenied only.
    constexpr TranscriptionConsentKind consent() const { return m_consent; }

    // The sentence the user sees; covers every case.
    std::string_view message() const;

    constexpr bool operator==(const TranscriptionError& other) const
    {
        return m_case == other.m_case && (m_case != Case::consentDenied || m_consent == other.m_consent);
    }
    // The case alone, whatever approval a consentDenied carries.
    constexpr bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
    TranscriptionConsentKind m_consent = TranscriptionConsentKind::audioUpload;
};

// The case's identifier ("network"), for logs and test output.
std::string_view caseName(TranscriptionError::Case value);
// The case's identifier, with the approval kind of a consentDenied.
std::ostream& operator<<(std::ostream& stream, const TranscriptionError& error);

} // namespace kestrova::transcription
