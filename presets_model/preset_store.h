// The user's presets at run time: overrides of built-ins, custom presets, the capability
// policy they are filtered by, and the effective list every other part reads. Every change
// is written back to the preferences at once.
#pragma once

#include "presets_model/custom_preset.h"
#include "presets_model/external_software_hevc_status.h"
#include "presets_model/preferences.h"
#include "presets_model/preset_parameters.h"
#include "presets_model/preset_resolver.h"

#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/external_software_hevc_toolchain.h"
#include "converter_engine/external_software_hevc_validator.h"
#include "converter_engine/hardware_encoder_probe.h"
#include "converter_engine/preset.h"
#include "converter_engine/tools.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {

// Owned by the GUI thread: every member is called there (not thread-safe). Observers are told
// after an operation has finished, when its state, cache and stored documents are updated, so
// they may read anything from the store inside the callback.
class PresetStore {
public:
    // What an operation changed.
    struct Change {
        bool overrides = false;
        bool customs = false;
        bool encoderPolicy = false;
        bool repairNotice = false;
        bool operator==(const Change&) const = default;
    };
    using Observer = std::function<void(const Change&)>;
    using ObserverID = std::uint64_t;

    static constexpr std::string_view kToolchainKey = "externalSoftwareHEVCToolchain.v1";

    // Reads the toolchain record, runs the one-time migration (when `defaults` is the standard
    // store of `environment`), reads both documents tolerantly and, when something had to be
    // repaired (or a kept preset was given an id), writes them back. No policy: HEVC refused,
    // hardware H.264 refused until the probe reports. The validator is kept for choosing an
    // external toolchain; nothing here runs it.
    PresetStore(Preferences& defaults, std::optional<engine::EncoderCapabilityPolicy> policy,
                PreferencesEnvironment environment,
                engine::ExternalSoftwareHEVCValidator externalValidator = engine::ExternalSoftwareHEVCValidator{});
    PresetStore(const PresetStore&) = delete;
    PresetStore& operator=(const PresetStore&) = delete;

    ObserverID addObserver(Observer observer);
    void removeObserver(ObserverID id);

    const PresetResolver::Overrides& overrides() const { return m_overrides; }
    const std::vector<CustomPreset>& customs() const { return m_customs; }
    const engine::EncoderCapabilityPolicy& encoderPolicy() const { return m_encoderPolicy; }
    const ExternalSoftwareHEVCStatus& externalSoftwareHEVCStatus() const { return m_externalSoftwareHEVCStatus; }
    const std::optional<engine::ExternalSoftwareHEVCToolchain>& persistedExternalSoftwareHEVC() const
    {
        return m_persistedExternalSoftwareHEVC;
    }
    // The sentences about presets repaired at start, one per line; none when nothing was.
    const std::optional<std::string>& repairNotice() const { return m_repairNotice; }
    // The main window dismisses the notice.
    void clearRepairNotice();

    // Built-ins (overrides applied) then custom presets, without what the policy refuses.
    // Cached until the next change.
    std::vector<engine::Preset> effectivePresets() const;
    // The first effective preset with that id; a preset the policy refuses is not found.
    std::optional<engine::Preset> lookupPreset(std::string_view id) const;
    bool hasOverride(std::string_view id) const;
    // The custom presets whose format the policy permits, in stored order.
    std::vector<CustomPreset> visibleCustomPresets() const;
    // The preset with that id when it is an H.265 one the policy refuses (to explain a refusal).
    std::optional<engine::Preset> blockedHEVCPreset(std::string_view id) const;
    // `tools` with ffmpeg and ffprobe of the validated external toolchain, when the policy
    // takes software H.265 from an external source; otherwise none.
    std::optional<engine::Tools> externalSoftwareHEVCTools(const engine::Tools& tools) const;

    // Appends "New Preset" (H.264 defaults) and returns its id.
    std::string addCustomPreset();
    // Replaces the stored preset with the same id; ignored for an unknown id or a read-only
    // stored preset (nothing is written then).
    void updateCustomPreset(const CustomPreset& preset);
    // Parameters equal to the built-in's own remove its override; others replace it.
    void setOverride(const PresetParameters& parameters, const engine::Preset& builtIn);
    // Revert to Default: drops the override of that id.
    void removeOverride(std::string_view id);
    // Delete: drops every custom preset with that id (read-only ones included).
    void removeCustomPreset(std::string_view id);
    // Writes both documents and drops the cached list.
    void persist();

    // The hardware H.264 probe's answer and the render node that encoded (which hardware
    // encodes must use); the list is rebuilt when it changes the policy.
    void setHardwareH264Available(bool available, std::optional<std::filesystem::path> renderNode = std::nullopt);
    // The same from a finished probe; an unfinished one counts as unavailable.
    void setHardwareH264(const engine::HardwareEncoderProbe& probe);

    // Outcome of the one-time copy from the legacy preferences domain.
    enum class MigrationOutcome { notStandardStore, alreadyDone, legacyUnreadable, migrated };
    // Copies "presetOverrides" and "customPresets" (data values) and "uiScale",
    // "diagnosticsConsent", "recentEngineErrors" (any value) that `defaults` lacks, then sets
    // "didMigrateFromQuenbrisolDefaults". Never overwrites a value of `defaults` and never
    // touches the legacy file. Any thread.
    static MigrationOutcome migrateLegacyDefaults(Preferences& defaults, const PreferencesEnvironment& environment);

private:
    void persistDocuments();
    void notify(const Change& change);

    PresetResolver::Overrides m_overrides;
    std::vector<CustomPreset> m_customs;
    engine::EncoderCapabilityPolicy m_encoderPolicy;
    ExternalSoftwareHEVCStatus m_externalSoftwareHEVCStatus = ExternalSoftwareHEVCNotConfigured{};
    std::optional<std::string> m_repairNotice;
    Preferences& m_defaults;
    engine::ExternalSoftwareHEVCValidator m_externalValidator;
    std::optional<engine::ExternalSoftwareHEVCToolchain> m_persistedExternalSoftwareHEVC;
    mutable std::optional<std::vector<engine::Preset>> m_cachedEffectivePresets;

    struct ObserverEntry {
        ObserverID id;
        Observer observer;
    };
    std::vector<ObserverEntry> m_observers;
    ObserverID m_nextObserverID = 1;
};

inline constexpr std::string_view kLegacyMigrationFlagKey = "didMigrateFromQuenbrisolDefaults";

} // namespace kestrova::presets
