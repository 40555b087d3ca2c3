#include "converter_engine/timecode.h"

#include "converter_engine/number_text.h"

#include <cmath>

namespace kestrova::engine {

std::optional<double> parseTimecodeSeconds(std::string_view text)
{
    double total = 0;
    int fields = 0;
    std::size_t position = 0;
    while (position <= text.size()) {
        std::size_t colon = text.find(':', position);
        if (colon == std::string_view::npos)
            colon = text.size();
        const std::string_view field = text.substr(position, colon - position);
        position = colon + 1;
        if (field.empty())
            continue;
        if (++fields > 3)
            return std::nullopt;
        const std::optional<double> value = parseDecimalWhole(field);
        // -0 passes: it is not below zero.
        if (!value || !std::isfinite(*value) || *value < 0)
            return std::nullopt;
        total = total * 60 + *value;
        if (!std::isfinite(total))
            return std::nullopt;
    }
    if (fields == 0)
        return std::nullopt;
    return total;
}

} // namespace kestrova::engine
