// Output names from what the user types: a custom preset's name and a clip's name become
// suffixes of the source's name. The suffixes alone never make a name that is "/", NUL, ".",
// "..", or over 255 bytes, so a short source name always gives a usable output name.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/clip_selection.h"
#include "presets_model/preset_resolver.h"

#include <nlohmann/json.hpp>

namespace {

// One path component a file system accepts.
bool isUsableFileName(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".."
        && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova;
    fuzz::FuzzInput input(data, size);
    const std::string presetName(input.part());
    const std::string_view clipName = input.rest();

    nlohmann::json customs = nlohmann::json::array();
    customs.push_back({{"id", "custom-FUZZ"}, {"name", presetName}, {"format", "vp9"}, {"parameters", nlohmann::json::object()}});
    // Invalid UTF-8 cannot be stored in the document; the dump replaces it as the store does.
    const std::string document = customs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto preset = presets::PresetResolver::decodeDocuments(std::nullopt, document).preset("custom-FUZZ");
    KESTROVA_FUZZ_CHECK(preset.has_value());

    std::string name = "v" + preset->filenameSuffix() + "." + preset->fileExtension();
    KESTROVA_FUZZ_CHECK(isUsableFileName(name));

    auto clip = engine::ClipSelection::make("00000000-0000-4000-8000-000000000000", "", "", clipName);
    if (clip) {
        const engine::Preset clipped = engine::clipPreset(*clip, *preset, engine::ClipSelection::maximumCount - 1);
        // The widest collision number a destination could need.
        name = "v" + clipped.filenameSuffix() + "-999999." + clipped.fileExtension();
        KESTROVA_FUZZ_CHECK(isUsableFileName(name));
    }
    return 0;
}
