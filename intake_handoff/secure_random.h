// The kernel's cryptographic random generator, reporting failure instead of aborting
// (the platform's randomBytes aborts, which suits names but not keys that may be absent).
#pragma once

#include <cstddef>
#include <functional>

namespace kestrova::handoff {

// Fills the buffer with getrandom; false when the generator fails. Any thread.
bool secureRandomBytes(void* buffer, std::size_t size);

using RandomSource = std::function<bool(void* buffer, std::size_t size)>;

} // namespace kestrova::handoff
