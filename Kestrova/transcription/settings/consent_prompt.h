// The consent sheet's state without its view: which approval is being asked for, what the
// sheet says, and what its two answers do. GUI thread.
#pragma once

#include "Kestrova/transcription/settings/upload_consent.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

// What the sheet shows for one kind, in order.
struct TranscriptionConsentSheetContent {
    std::string_view title;
    std::vector<std::string_view> paragraphs; // five
    std::string_view privacyLinkText;
    std::string_view privacyPolicyAddress;
    std::string_view declineButton; // the cancel button, also Escape
    std::string_view approveButton;
};

TranscriptionConsentSheetContent consentSheetContent(TranscriptionConsentKind kind);

// The sheet's presenter: at most one kind asked at a time. Approving grants that kind with the
// current time and then calls `reload`; declining (or Escape) stores nothing.
class TranscriptionConsentPrompt {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    TranscriptionConsentPrompt(presets::Preferences& defaults, std::function<void()> reload,
                               Clock now = std::chrono::system_clock::now);

    // Shows the sheet for `kind`, replacing one still open.
    void ask(TranscriptionConsentKind kind);
    // The kind whose sheet is open.
    std::optional<TranscriptionConsentKind> pending() const { return m_pending; }
    // The sheet's answer: true for "Upload and Transcribe". Closes the sheet; nothing without one.
    void decide(bool approve);
    // The withdraw action of the settings pane.
    void withdraw(TranscriptionConsentKind kind);

private:
    presets::Preferences& m_defaults;
    std::function<void()> m_reload;
    Clock m_now;
    std::optional<TranscriptionConsentKind> m_pending;
};

} // namespace kestrova::transcription
