#include "presets_model/preset_texts.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::presets {

std::string nameTooLongText(std::int64_t maximumLength)
{
    return "Name is longer than " + engine::formatInt(maximumLength) + " characters.";
}

} // namespace kestrova::presets
