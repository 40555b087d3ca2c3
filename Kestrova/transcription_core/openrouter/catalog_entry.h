// One model of the service as the catalog keeps it: identifier, name, modalities, prices as the
// service's texts, request parameters and context length.
#pragma once

#include "Kestrova/transcription_core/openrouter/or_model_responses.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::openrouter {

// A plain value; any thread.
struct CatalogEntry {
    std::string id;
    std::optional<std::string> name;
    std::vector<std::string> inputModalities;
    std::vector<std::string> outputModalities;
    // Price components by name ("prompt", "completion", "audio", …), each the service's text.
    std::map<std::string, std::string> pricing;
    std::optional<std::vector<std::string>> supportedParameters;
    std::optional<std::int64_t> contextLength;

    bool operator==(const CatalogEntry&) const = default;

    std::optional<std::string> promptPrice() const;
    std::optional<std::string> completionPrice() const;

    // An entry of the model list.
    static CatalogEntry fromModel(const ORModel& model);
    // A model's endpoints answer: identity and modalities from the answer, prices, parameters and
    // context length from its first endpoint only (none of them without one).
    static CatalogEntry fromEndpoints(const ORModelEndpoints& endpoints);
};

// The unfiltered list, then the transcription list, each model once: the first occurrence of
// an identifier wins, with letter case ignored, within a list as well as across both, and
// entries keep the order of first occurrence.
std::vector<CatalogEntry> mergeCatalogEntries(const std::vector<ORModel>& all,
                                              const std::vector<ORModel>& transcription);

} // namespace kestrova::openrouter
