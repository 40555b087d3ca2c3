// How a file location becomes an argument of ffmpeg or ffprobe.
#pragma once

#include <filesystem>
#include <string>

namespace kestrova::engine {

// The location as an absolute path, so that no file name ("-i", "concat:a|b", "http:x")
// can be read as an option or a protocol by the tool.
std::string toolPathArgument(const std::filesystem::path& location);

} // namespace kestrova::engine
