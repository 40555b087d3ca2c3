#include "Kestrova/queue/remote/remote_services.h"

#include <cstring>

namespace kestrova::app {

SignInAnswer::~SignInAnswer()
{
    // NOTE: explicit_bzero is not elided like a memset of memory about to be freed.
    if (!password.empty())
        explicit_bzero(password.data(), password.size());
}

} // namespace kestrova::app
