// A plain snapshot of the transcription setup for the support report. Holds no secrets: the
// key, the custom instruction and the transcript folder's path are never part of it.
#pragma once

#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::transcription {

struct TranscriptionDiagnostics {
    bool keyPresent = false;
    bool keyUnreadable = false;
    std::int64_t audioConsentVersion = 0;
    std::optional<double> audioConsentGrantedAt; // seconds since 1970
    std::int64_t videoConsentVersion = 0;
    std::optional<double> videoConsentGrantedAt;
    std::optional<std::string> activeModelID;
    std::optional<std::string> activeRoute; // raw route value
    std::optional<std::string> fellBackFrom;
    std::int64_t rosterCount = 0;
    std::int64_t enabledCount = 0;
    std::string destinationMode; // "sameFolder" or "customFolder"
    std::string promptModeName;  // "builtIn" or "custom"
    std::optional<std::string> languageCode;
    std::optional<openrouter::CatalogDate> catalogFetchedAt;
    bool operator==(const TranscriptionDiagnostics&) const = default;
};

} // namespace kestrova::transcription
