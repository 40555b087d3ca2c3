/*
 * Returns the version and build strings set by the build configuration macros, or "dev" when a
 * macro is empty.
 */
#include "presets_model/product_identity.h"

namespace kestrova::presets {

std::string_view ProductIdentity::version()
{
    constexpr std::string_view value = KESTROVA_VERSION;
    return value.empty() ? std::string_view("dev") : value;
}

std::string_view ProductIdentity::build()
{
    constexpr std::string_view value = KESTROVA_BUILD;
    return value.empty() ? std::string_view("dev") : value;
}

} // namespace kestrova::presets
