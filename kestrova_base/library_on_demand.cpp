#include "kestrova_base/library_on_demand.h"

#include <cstdio>

namespace kestrova::base {

void* openLibraryOnDemand(const char* soname)
{
    void* opened = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!opened)
        std::fprintf(stderr, "%s could not be loaded: %s\n", soname, dlerror());
    return opened;
}

} // namespace kestrova::base
