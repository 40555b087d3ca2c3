// The one-time copy of preferences from the application's former identifier.
#include "presets_model/preset_store.h"

#include "kestrova_base/log/logger.h"

namespace kestrova::presets {

namespace {

// Read as data: a value of another type under these keys is no document.
constexpr std::string_view kDataKeys[] = {PresetResolver::overridesKey, PresetResolver::customsKey};
// Copied as they are, whatever their type.
constexpr std::string_view kAnyValueKeys[] = {"uiScale", "diagnosticsConsent", "recentEngineErrors"};

} // namespace

PresetStore::MigrationOutcome PresetStore::migrateLegacyDefaults(Preferences& defaults,
                                                                 const PreferencesEnvironment& environment)
{
    if (defaults.file() != preferencesFile(environment))
        return MigrationOutcome::notStandardStore;
    if (defaults.boolValue(kLegacyMigrationFlagKey) == true)
        return MigrationOutcome::alreadyDone;

    const auto& log = base::categoryLogger(base::LogCategory::migration);
    const PreferencesSnapshot legacy = PreferencesSnapshot::read(legacyPreferencesFile(environment));
    if (legacy.readFailed()) {
        // The flag stays unset so that the next launch tries again.
        log.error("Legacy preferences could not be read; migration postponed");
        return MigrationOutcome::legacyUnreadable;
    }

    std::int64_t copied = 0;
    for (std::string_view key : kDataKeys) {
        if (defaults.dataValue(key))
            continue;
        if (auto data = legacy.dataValue(key)) {
            defaults.set(std::string(key), std::move(*data));
            ++copied;
        }
    }
    for (std::string_view key : kAnyValueKeys) {
        if (defaults.contains(key))
            continue;
        if (auto value = legacy.value(key); value && defaults.set(std::string(key), std::move(*value)))
            ++copied;
    }
    defaults.set(std::string(kLegacyMigrationFlagKey), true);
    if (copied > 0)
        log.log("Copied %{public}ld values from the legacy preferences", copied);
    return MigrationOutcome::migrated;
}

} // namespace kestrova::presets
