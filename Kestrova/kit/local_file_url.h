// Local file URLs and the file system paths they name, byte for byte (intake, the desktop's file
// chooser): a name that is not valid UTF-8 keeps its bytes both ways.
#pragma once

#include <QUrl>

#include <filesystem>
#include <optional>

namespace kestrova::app {

// The local path of a file: URL (no host, or "localhost"); none for anything else.
std::optional<std::filesystem::path> localFilePath(const QUrl& url);

// The file: URL of an absolute path.
QUrl localFileURL(const std::filesystem::path& path);

} // namespace kestrova::app
