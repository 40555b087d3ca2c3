// The two stored preset documents: whatever they hold, the resolver reads them, and what the
// store writes back after repairing decodes again with nothing left to repair.
#include "fuzz/support/fuzz_input.h"

#include "presets_model/preset_resolver.h"

#include <nlohmann/json.hpp>

namespace {

using kestrova::presets::CustomPreset;
using kestrova::presets::PresetResolver;

// As the store writes them.
std::string dump(const nlohmann::ordered_json& document)
{
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool sameAfterWriteBack(const CustomPreset& written, const CustomPreset& read)
{
    CustomPreset expected = written;
    expected.needsIDWriteBack = false; // the id is in the written object now
    if (!expected.unsupportedBlob)
        expected.schemaVersion = CustomPreset::kCurrentSchemaVersion; // a current preset is written as 1
    return expected == read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kestrova::fuzz::FuzzInput input(data, size);
    const std::string_view overrides = input.part();
    const std::string_view customs = input.rest();
    const PresetResolver first = PresetResolver::decodeDocuments(overrides, customs);
    (void)first.resolve();

    nlohmann::ordered_json overridesOut = nlohmann::ordered_json::object();
    for (const auto& [id, parameters] : first.overrides)
        overridesOut[id] = parameters.toJson();
    nlohmann::ordered_json customsOut = nlohmann::ordered_json::array();
    for (const CustomPreset& custom : first.customs)
        customsOut.push_back(custom.encode());

    const PresetResolver second = PresetResolver::decodeDocuments(dump(overridesOut), dump(customsOut));
    KESTROVA_FUZZ_CHECK(second.repairedSummaries.empty());
    KESTROVA_FUZZ_CHECK(second.repairedIDs.empty());
    KESTROVA_FUZZ_CHECK(second.overrides == first.overrides);
    KESTROVA_FUZZ_CHECK(second.customs.size() == first.customs.size());
    for (std::size_t i = 0; i < first.customs.size(); ++i)
        KESTROVA_FUZZ_CHECK(sameAfterWriteBack(first.customs[i], second.customs[i]));
    return 0;
}
