// Probing for tools that must never follow a reference inside the file (a playlist or a
// concat list renamed to look like a video): ffprobe may open local files and pipes only.
#pragma once

#include "converter_engine/media_probe.h"

#include <string_view>

namespace kestrova::engine::MediaProbe {

inline constexpr std::string_view kLocalFilesProtocolWhitelist = "file,pipe";

// ffprobe's arguments with the local-files whitelist; the source, made absolute, comes last.
std::vector<std::string> localFilesArguments(const std::filesystem::path& source, bool includeChapters);

// probeCancellable, unrestricted but for the local-files whitelist.
[[nodiscard]] std::expected<MediaInfo, MediaProbeError> probeLocalFilesCancellable(const std::filesystem::path& source,
                                                                     const std::filesystem::path& ffprobe,
                                                                     const base::CancelToken& cancel,
                                                                     std::optional<double> timeoutSeconds,
                                                                     bool includeChapters);

} // namespace kestrova::engine::MediaProbe
