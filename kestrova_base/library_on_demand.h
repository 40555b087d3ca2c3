// A system library opened the first time one of its functions is called, for libraries whose
// load (with everything they link) would otherwise be paid by every start that never uses them.
#pragma once

#include <dlfcn.h>

namespace kestrova::base {

// Opens `soname`; null when it cannot be, with the loader's reason on stderr. Callers keep the
// handle in a function-local static, so each library is opened once.
void* openLibraryOnDemand(const char* soname);

// One function of an opened library, null when the library or the function is missing.
template <typename Function>
Function* resolveOnDemand(void* handle, const char* name)
{
    return handle ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
}

} // namespace kestrova::base
