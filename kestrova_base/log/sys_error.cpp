#include "kestrova_base/log/sys_error.h"

#include <cstring>
#include <locale.h>

namespace kestrova::base {

std::string errnoText(int code)
{
    // The C locale keeps the texts English whatever setlocale the GUI did.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    if (cLocale)
        return strerror_l(code, cLocale);
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

std::string SysError::message() const
{
    return op + ": " + errnoText(code);
}

} // namespace kestrova::base
