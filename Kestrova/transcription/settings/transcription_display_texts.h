// The short texts the main window and the Transcription settings show of the transcription
// state: the run summary, the start button, the subtitle note, the price line and the message
// for an unavailable model. Pure; any thread.
#pragma once

#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"
#include "Kestrova/transcription_core/core/transcription_options.h"
#include "Kestrova/transcription/settings/active_model_resolution.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::transcription {

// The state of the stored service key as the settings model last read it.
enum class TranscriptionKeyPresence {
    unknown,    // not read yet
    present,    // a key is stored
    absent,     // no key is stored
    unreadable, // the keyring could not be read
};

// Seconds since 1970 of a catalog's date.
double catalogDateUnixSeconds(const openrouter::CatalogDate& date);

std::string transcriptionRunSummary(const ActiveModelResolution& resolution, const TranscriptionOptions& options);
std::string vocabularyReviewLabel(std::int64_t fileCount, const TranscriptionOptions& options);
// The note for subtitles of a trimmed source; none for plain text or a start that is not after 0.
std::optional<std::string> subtitleTimingNote(TranscriptFormat format, const std::optional<std::string>& trimStart);
// "yyyy-MM-dd" in the local time zone.
std::optional<std::string> formatCatalogDate(const std::optional<openrouter::CatalogDate>& date);
std::string pricingLabel(const std::optional<openrouter::CatalogEntry>& entry,
                         const std::optional<openrouter::CatalogDate>& fetchedAt);
std::optional<std::string> modelUnavailableMessage(const ActiveModelResolution& resolution);

} // namespace kestrova::transcription
