// Catalog entries from the service's answers, and the merge of the two model lists.
#include "Kestrova/transcription_core/openrouter/catalog_entry.h"

#include "Kestrova/transcription_core/core/text_rules.h"

#include <set>

namespace kestrova::openrouter {

namespace {

// Copies out the text under `key`; an absent key gives nullopt, while a present empty text is
// returned as it is.
std::optional<std::string> priceUnder(const std::map<std::string, std::string>& pricing, const std::string& key)
{
    auto it = pricing.find(key);
    if (it == pricing.end())
        return std::nullopt;
    return it->second;
}

// Without an architecture the entry keeps its empty modality lists; a list missing within one
// becomes empty too.
void takeModalities(CatalogEntry& entry, const std::optional<ORArchitecture>& architecture)
{
    if (!architecture)
        return;
    entry.inputModalities = architecture->input_modalities.value_or(std::vector<std::string>{});
    entry.outputModalities = architecture->output_modalities.value_or(std::vector<std::string>{});
}

} // namespace

std::optional<std::string> CatalogEntry::promptPrice() const
{
    return priceUnder(pricing, "prompt");
}

std::optional<std::string> CatalogEntry::completionPrice() const
{
    return priceUnder(pricing, "completion");
}

CatalogEntry CatalogEntry::fromModel(const ORModel& model)
{
    CatalogEntry entry{.id = model.id, .name = model.name};
    takeModalities(entry, model.architecture);
    // No pricing object leaves the map empty, so both price getters then give nullopt.
    if (model.pricing)
        entry.pricing = model.pricing->values;
    entry.supportedParameters = model.supported_parameters;
    entry.contextLength = model.context_length;
    return entry;
}

CatalogEntry CatalogEntry::fromEndpoints(const ORModelEndpoints& endpoints)
{
    CatalogEntry entry{.id = endpoints.id, .name = endpoints.name};
    takeModalities(entry, endpoints.architecture);
    // With an absent or empty endpoint list the entry has only its id, name and modalities.
    if (!endpoints.endpoints || endpoints.endpoints->empty())
        return entry;
    const OREndpoint& first = endpoints.endpoints->front();
    if (first.pricing)
        entry.pricing = first.pricing->values;
    entry.supportedParameters = first.supported_parameters;
    entry.contextLength = first.context_length;
    return entry;
}

std::vector<CatalogEntry> mergeCatalogEntries(const std::vector<ORModel>& all,
                                              const std::vector<ORModel>& transcription)
{
    std::vector<CatalogEntry> entries;
    std::set<std::string, std::less<>> seen;
    // The unfiltered list is walked first, so a model in both lists takes all its data from that
    // list.
    for (const auto* list : {&all, &transcription}) {
        for (const ORModel& model : *list) {
            // The seen set holds lowercased identifiers, while the entry keeps its id as written;
            // for example, Vendor/Model in the first list and vendor/model in the second give one
            // entry, Vendor/Model.
            if (seen.insert(transcription::lowercasedText(model.id)).second)
                entries.push_back(CatalogEntry::fromModel(model));
        }
    }
    return entries;
}

} // namespace kestrova::openrouter
