// The errno a failed GVfs mount is reported as. Pure; any thread.
#pragma once

namespace kestrova::app {

// `ioErrorCode` is a GIOErrorEnum value, or -1 for an error of another domain. `signInRefused`:
// the sign-in was given up after the last allowed try.
int mountStatusForGioError(int ioErrorCode, bool signInRefused);

} // namespace kestrova::app
