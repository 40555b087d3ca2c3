// The errno a failed GVfs mount is reported as. Pure; any thread.
#pragma once

#include <string_view>

namespace kestrova::app {

// `ioErrorCode` is a GIOErrorEnum value, or -1 for an error of another domain; `message` is the
// error's text. `signInRefused`: the sign-in was given up after the last allowed try.
int mountStatusForGioError(int ioErrorCode, bool signInRefused, std::string_view message = {});

} // namespace kestrova::app
