// Byte counts for people, decimal units as file managers show file sizes.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::base {

// "Zero KB", "1 byte", "999 bytes", "12 KB", "3.2 MB", "1.23 GB"; trailing zeros dropped.
std::string formatFileByteCount(std::int64_t bytes);

} // namespace kestrova::base
