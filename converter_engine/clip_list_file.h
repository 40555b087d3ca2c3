// Clip-list files: the clips of one source video saved as a small JSON file bound to that
// source by its file name, size and modification time.
#pragma once

#include "converter_engine/clip_selection.h"
#include "kestrova_base/log/sys_error.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::engine::ClipListFile {

enum class Invalid { document, size, source, overwriteSource };

// The user's sentence for an error; invalidFromMessage accepts exactly these texts.
std::string_view message(Invalid invalid);
std::optional<Invalid> invalidFromMessage(std::string_view text);

inline constexpr std::size_t kMaximumBytes = 1'048'576;
inline constexpr int kVersion = 1;

using ReadError = std::variant<Invalid, ClipSelection::Invalid, base::SysError>;
using WriteError = std::variant<Invalid, base::SysError>;

// The list's clips in file order, validated as new clips are. Fails with Invalid, with the
// first entry's ClipSelection::Invalid, or with the error of opening or reading the list.
// Never blocks on a pipe or device. Stateless; any thread.
[[nodiscard]] std::expected<std::vector<ClipSelection>, ReadError> read(const std::filesystem::path& list,
                                                          const std::filesystem::path& source);

// Writes the clips for source to target through a temporary file that replaces the target in
// one step, so a reader never sees part of a list. Refuses (overwriteSource) a target that is
// the source itself, whatever path leads there. A failed write leaves the target as it was.
[[nodiscard]] std::expected<void, WriteError> write(const std::vector<ClipSelection>& clips, const std::filesystem::path& source,
                                      const std::filesystem::path& target);

} // namespace kestrova::engine::ClipListFile
