// Stand-ins for ffmpeg, ffprobe and gifsicle: small /bin/sh scripts written into a test's folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrova::test {

// Writes "#!/bin/sh\n" + body as an executable file and returns its path.
std::filesystem::path writeScript(const std::filesystem::path& path, std::string_view body);

} // namespace kestrova::test
