// Before Qt starts: whether it would start on its X11 plugin where no X server answers, which
// Qt ends with an abort and a text about plugins. The app says what it needs instead.
#pragma once

#include "kestrova_base/files/user_folders.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::app {

// True when Qt would start on its "xcb" plugin (asked for by -platform or QT_QPA_PLATFORM, or
// by default where Qt has no Wayland plugin to prefer) and the X display it would use (-display,
// else $DISPLAY) does not accept a connection. `arguments` are argv[1...]; `platformPlugins` is
// Qt's folder of platform plugins.
bool lacksX11Display(const std::vector<std::string>& arguments, const base::EnvironmentMap& environment,
                     const std::filesystem::path& platformPlugins);

} // namespace kestrova::app
