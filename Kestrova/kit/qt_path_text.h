// File system paths as Qt text and back: what views show, what Qt's panels answer, what the
// clipboard takes. File URLs that must keep a name's bytes exactly go through
// kit/local_file_url.h instead.
#pragma once

#include <QString>

#include <filesystem>

namespace kestrova::app {

// The path's name as text, decoded the way Qt decodes file names.
QString pathText(const std::filesystem::path& path);

// The path a Qt file name stands for, encoded the way Qt encodes file names.
std::filesystem::path textPath(const QString& text);

} // namespace kestrova::app
