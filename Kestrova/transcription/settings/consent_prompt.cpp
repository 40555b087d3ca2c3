/*
 * Builds the consent sheet's texts for one kind and turns the sheet's answer into stored
 * preferences. ask records the kind in m_pending. decide takes that kind out and, only on
 * approval, grants it with the clock's current time and then calls the reload callback. withdraw
 * needs no pending ask: it removes the stored consent and reloads.
 */
#include "Kestrova/transcription/settings/consent_prompt.h"

#include "Kestrova/transcription/settings/upload_consent_texts.h"

#include <utility>

namespace kestrova::transcription {

TranscriptionConsentSheetContent consentSheetContent(TranscriptionConsentKind kind)
{
    TranscriptionConsentSheetContent content{
        .title = consentTitle(kind),
        .paragraphs = {consentWhatIsSentText(kind)},
        .privacyLinkText = kConsentPrivacyLinkText,
        .privacyPolicyAddress = kConsentPrivacyPolicyAddress,
        .declineButton = kConsentDeclineButtonText,
        .approveButton = kConsentApproveButtonText,
    };
    // The kind-specific paragraph comes first, then the shared paragraphs in their stored order.
    content.paragraphs.insert(content.paragraphs.end(), kConsentSharedParagraphs.begin(), kConsentSharedParagraphs.end());
    return content;
}

TranscriptionConsentPrompt::TranscriptionConsentPrompt(presets::Preferences& defaults, std::function<void()> reload,
                                                       Clock now)
    : m_defaults(defaults), m_reload(std::move(reload)), m_now(std::move(now))
{
}

void TranscriptionConsentPrompt::ask(TranscriptionConsentKind kind)
{
    m_pending = kind;
}

void TranscriptionConsentPrompt::decide(bool approve)
{
    // Taking the pending kind out first closes the sheet on either answer. A repeated decide, or
    // one with no ask before it, finds nothing and stores nothing.
    const std::optional<TranscriptionConsentKind> kind = std::exchange(m_pending, std::nullopt);
    if (!kind || !approve)
        return;
    grantTranscriptionConsent(*kind, m_defaults, m_now());
    if (m_reload)
        m_reload();
}

void TranscriptionConsentPrompt::withdraw(TranscriptionConsentKind kind)
{
    withdrawTranscriptionConsent(kind, m_defaults);
    if (m_reload)
        m_reload();
}

} // namespace kestrova::transcription
