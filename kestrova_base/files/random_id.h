// Random identifiers from the kernel's generator.
#pragma once

#include <string>

namespace kestrova::base {

// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX", upper-case, version 4.
std::string makeUuidV4();

// `count` upper-case hexadecimal characters.
std::string randomHex(std::size_t count);

// Fills the buffer; never fails short of a kernel without getrandom.
void randomBytes(void* buffer, std::size_t size);

} // namespace kestrova::base
