// The few sentences the ground floor spells itself, shared by every program.
#pragma once

#include <string_view>

namespace kestrova::base {

// Before the folder of a write that ran out of space (see diskFullText).
inline constexpr std::string_view kDiskFullText = "The disk is full: there is no space left in ";
// A file of no bytes at all (see formatFileByteCount).
inline constexpr std::string_view kZeroBytesText = "Zero KB";
// After a system library's name, before the loader's reason.
inline constexpr std::string_view kLibraryNotLoadedText = " could not be loaded: ";

} // namespace kestrova::base
