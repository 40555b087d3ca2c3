// The consent gate's answer: an upload is granted, or denied for want of one kind of approval.
#pragma once

#include <optional>

namespace kestrova::transcription {

enum class TranscriptionConsentKind {
    audioUpload, // speech audio sent to a speech or audio-chat model
    videoUpload, // the whole video sent to a video-chat model
};

struct TranscriptionConsent {
    // Set when denied: which approval is missing.
    std::optional<TranscriptionConsentKind> deniedKind;

    static constexpr TranscriptionConsent granted() { return {}; }
    static constexpr TranscriptionConsent denied(TranscriptionConsentKind kind) { return {kind}; }
    constexpr bool isGranted() const { return !deniedKind; }

    bool operator==(const TranscriptionConsent&) const = default;
};

} // namespace kestrova::transcription
