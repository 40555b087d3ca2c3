/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked or be
 * interrupted. EINTR is retried, and any other failure returns false.
 */
#include "intake_handoff/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace kestrova::handoff {

bool secureRandomBytes(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace kestrova::handoff
