/*
 * Opens a shared library, binding all its symbols at once and keeping them out of global lookup,
 * and reports failure on stderr.
 */
#include "kestrova_base/library_on_demand.h"

#include "kestrova_base/text/base_texts.h"

#include <cstdio>

namespace kestrova::base {

void* openLibraryOnDemand(const char* soname)
{
    void* opened = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!opened)
        std::fprintf(stderr, "%s%s%s\n", soname, kestrova::base::kLibraryNotLoadedText.data(), dlerror());
    return opened;
}

} // namespace kestrova::base
