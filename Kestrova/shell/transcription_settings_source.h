// What the main window reads of the transcription settings: the model a run would use, the
// stored options, the key's presence, a model's upload route and the two upload consents.
// The transcription settings area provides the real source; until then the window runs on
// UnconfiguredTranscriptionSettings, which has no model and no key.
#pragma once

#include "Kestrova/queue/run_model_resolution.h"
#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/shell/settings_texts.h"
#include "presets_model/preferences.h"

class QObject;

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

enum class TranscriptionKeyPresence { unknown, present, absent, unreadable };
// What a model's upload contains.
enum class TranscriptionRoute { stt, audioChat, videoChat, unsupported };

inline constexpr std::string_view kAudioUploadConsentKey = "transcriptionUploadConsentVersion";
inline constexpr std::string_view kVideoUploadConsentKey = "transcriptionVideoUploadConsentVersion";

// GUI thread.
class TranscriptionSettingsSource {
public:
    virtual ~TranscriptionSettingsSource() = default;
    virtual ActiveModelResolution activeResolution() const = 0;
    virtual TranscriptionOptions options() const = 0;
    // The stored options for the one model that takes them, else plain-text defaults.
    virtual TranscriptionOptions effectiveOptions() const = 0;
    virtual std::string priceDetails() const = 0;
    // The one-line description of a run with this model and these options.
    virtual std::string runSummary(const ActiveModelResolution& resolution, const TranscriptionOptions& options) const = 0;
    // Reads the key store now.
    virtual TranscriptionKeyPresence refreshKeyPresence() = 0;
    // None when the model is not in the catalog.
    virtual std::optional<TranscriptionRoute> route(const std::string& modelID) const = 0;
    // The integer preference under `key`, 0 when absent.
    virtual std::int64_t consentVersion(std::string_view key) const = 0;
    // The first problem of the vocabulary, or none.
    virtual std::optional<std::string> vocabularyProblem(const TranscriptionOptions& options) const = 0;
    virtual void reload() = 0;
    // Whether the Settings window has a Transcription pane to send the user to.
    virtual bool hasSettingsPane() const = 0;
    // Calls `changed` on the GUI thread whenever what this source answers may have changed
    // (a model list fetched, a key saved, a model chosen), for as long as `context` lives.
    virtual void followChanges(QObject* context, std::function<void()> changed) = 0;
};

// No model, no key store, no catalog and no Transcription pane: what a build without the
// transcription area offers. Consents are read from the given preferences.
class UnconfiguredTranscriptionSettings final : public TranscriptionSettingsSource {
public:
    explicit UnconfiguredTranscriptionSettings(const presets::PreferenceSource& preferences)
        : m_preferences(preferences)
    {
    }
    ActiveModelResolution activeResolution() const override { return {}; }
    TranscriptionOptions options() const override { return {}; }
    TranscriptionOptions effectiveOptions() const override { return {}; }
    std::string priceDetails() const override { return std::string(kNoTranscriptionModelPriceText); }
    std::string runSummary(const ActiveModelResolution&, const TranscriptionOptions&) const override
    {
        return std::string(kNoTranscriptionModelSummary);
    }
    TranscriptionKeyPresence refreshKeyPresence() override { return TranscriptionKeyPresence::absent; }
    std::optional<TranscriptionRoute> route(const std::string&) const override { return std::nullopt; }
    std::int64_t consentVersion(std::string_view key) const override;
    std::optional<std::string> vocabularyProblem(const TranscriptionOptions&) const override { return std::nullopt; }
    void reload() override {}
    bool hasSettingsPane() const override { return false; }
    void followChanges(QObject*, std::function<void()>) override {}

private:
    const presets::PreferenceSource& m_preferences;
};

} // namespace kestrova::app
