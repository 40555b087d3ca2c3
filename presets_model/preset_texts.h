// What the presets model says to the user about a preset it refuses.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::presets {

// "Name is longer than N characters."
std::string nameTooLongText(std::int64_t maximumLength);

} // namespace kestrova::presets
