// `kestrova frames`: one frame export per file, each published folder printed on its own line.
#pragma once

#include "kestrova_cli/cli_options.h"
#include "kestrova_cli/cli_progress.h"
#include "kestrova_cli/cli_signals.h"

#include "converter_engine/tools.h"

namespace kestrova::cli {

// True when every file was exported. Stops before the next file once interrupted.
bool runFrameExports(const CommandLine& line, const engine::Tools& tools, InterruptWatcher& watcher,
                     ProgressBar& bar);

} // namespace kestrova::cli
