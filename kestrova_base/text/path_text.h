// Paths as they appear in texts for the user: a long one keeps its start and its end around a
// middle ellipsis, so a sentence stays readable whatever the nesting.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::base {

inline constexpr std::size_t kPathTextLimit = 160; // bytes of a path shown in a text

// The path unchanged when it has at most `limit` bytes; else its first third and last two
// thirds (the file name matters most) joined by "…", cut only between UTF-8 characters.
std::string pathText(std::string_view path, std::size_t limit = kPathTextLimit);
std::string pathText(const std::string& path, std::size_t limit = kPathTextLimit);
std::string pathText(const std::filesystem::path& path, std::size_t limit = kPathTextLimit);

// The one sentence for a write that ran out of space (ENOSPC), naming the folder written to:
// "The disk is full: there is no space left in <folder>."
std::string diskFullText(const std::filesystem::path& folder);

} // namespace kestrova::base
