// One fetched model catalog, and its stored form: UTF-8 JSON kept as a data value under
// "openRouterModelCatalog" in the preferences. Everything that reads the stored catalog uses
// storedCatalogSnapshot, so it decodes the same way everywhere.
#pragma once

#include "Kestrova/transcription_core/openrouter/catalog_entry.h"

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {
class PreferenceSource;
class Preferences;
} // namespace kestrova::presets

namespace kestrova::openrouter {

// A moment as seconds since 2001-01-01 00:00:00 UTC, the stored form's own number, so a stored
// date reads back exactly.
struct CatalogDate {
    double secondsSinceReferenceDate = 0;

    // The system clock's reading.
    static CatalogDate now();
    auto operator<=>(const CatalogDate&) const = default;
};

// A plain value; any thread.
struct CatalogSnapshot {
    // When the catalog was fetched: the catalog's clock at the end of a successful refresh.
    CatalogDate fetchedAt;
    // Identifiers are unique with letter case ignored.
    std::vector<CatalogEntry> entries;

    bool operator==(const CatalogSnapshot&) const = default;

    // The first entry whose identifier equals `modelID` with letter case ignored.
    std::optional<CatalogEntry> entry(std::string_view modelID) const;
};

inline constexpr std::string_view kCatalogPreferenceKey = "openRouterModelCatalog";

// {"fetchedAt": seconds, "entries": [...]}; "name", "supportedParameters" and "contextLength"
// only when present. None when the snapshot holds a date that JSON cannot carry.
std::optional<std::string> encodeCatalogSnapshot(const CatalogSnapshot& snapshot);
// None unless every required member is there with its type: one bad entry rejects the whole
// snapshot. Unknown members are ignored; "name", "supportedParameters" and "contextLength" may
// be missing or null.
std::optional<CatalogSnapshot> decodeCatalogSnapshot(std::string_view json);

// The snapshot stored in `preferences`; none when there is none or it does not decode, in which
// case the stored bytes are left as they are.
std::optional<CatalogSnapshot> storedCatalogSnapshot(const presets::PreferenceSource& preferences);
// Replaces the stored snapshot; false (and nothing stored) when it cannot be encoded.
bool storeCatalogSnapshot(presets::Preferences& preferences, const CatalogSnapshot& snapshot);

} // namespace kestrova::openrouter
