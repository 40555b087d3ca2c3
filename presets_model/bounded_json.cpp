#include "presets_model/bounded_json.h"

namespace kestrova::presets {

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth)
{
    using Json = nlohmann::json;
    bool tooDeep = false;
    // `depth` counts the containers already open; a refused one is dropped unbuilt, and
    // nothing below it is built either.
    auto limit = [&](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= maxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace kestrova::presets
