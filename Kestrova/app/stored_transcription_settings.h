// What the main window reads of the transcription settings, straight from the stored
// preferences and the desktop keyring, until the settings model takes its place: the model a
// run would use, its options, the key's presence, a model's route and the consents. Its
// summary and price texts stay those of an unconfigured build.
#pragma once

#include "Kestrova/openrouter/openrouter_key_storing.h"
#include "Kestrova/shell/transcription_settings_source.h"

#include <memory>

namespace kestrova::app {

// GUI thread. `preferences` must outlive it.
class StoredTranscriptionSettings final : public TranscriptionSettingsSource {
public:
    StoredTranscriptionSettings(const presets::PreferenceSource& preferences,
                                std::shared_ptr<const openrouter::OpenRouterKeyStoring> keyStore);

    ActiveModelResolution activeResolution() const override;
    TranscriptionOptions options() const override;
    TranscriptionOptions effectiveOptions() const override;
    std::string priceDetails() const override;
    std::string runSummary(const ActiveModelResolution& resolution, const TranscriptionOptions& options) const override;
    TranscriptionKeyPresence refreshKeyPresence() override;
    std::optional<TranscriptionRoute> route(const std::string& modelID) const override;
    std::int64_t consentVersion(std::string_view key) const override;
    std::optional<std::string> vocabularyProblem(const TranscriptionOptions& options) const override;
    void reload() override {}
    bool hasSettingsPane() const override { return false; }

private:
    const presets::PreferenceSource& m_preferences;
    std::shared_ptr<const openrouter::OpenRouterKeyStoring> m_keyStore;
    UnconfiguredTranscriptionSettings m_unconfigured;
};

} // namespace kestrova::app
