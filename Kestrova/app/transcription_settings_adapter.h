// The main window's view of the transcription settings, read from the one settings model.
#pragma once

#include "Kestrova/shell/transcription_settings_source.h"
#include "Kestrova/transcription/settings/transcription_settings_model.h"

namespace kestrova::app {

// GUI thread. The key is read on the model's own thread: refreshKeyPresence() starts a read
// and answers with the state last read, which reload() keeps fresh; the application reads it
// first once its window is up.
class ModelTranscriptionSettings final : public TranscriptionSettingsSource {
public:
    explicit ModelTranscriptionSettings(transcription::TranscriptionSettingsModel& model);

    ActiveModelResolution activeResolution() const override;
    TranscriptionOptions options() const override;
    TranscriptionOptions effectiveOptions() const override;
    std::string priceDetails() const override;
    std::string runSummary(const ActiveModelResolution& resolution, const TranscriptionOptions& options) const override;
    TranscriptionKeyPresence refreshKeyPresence() override;
    std::optional<TranscriptionRoute> route(const std::string& modelID) const override;
    std::int64_t consentVersion(std::string_view key) const override;
    std::optional<std::string> vocabularyProblem(const TranscriptionOptions& options) const override;
    void reload() override;
    bool hasSettingsPane() const override { return true; }
    void followChanges(QObject* context, std::function<void()> changed) override;

private:
    transcription::TranscriptionSettingsModel& m_model;
};

} // namespace kestrova::app
