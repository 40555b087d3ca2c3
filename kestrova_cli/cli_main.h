// The command-line tool as a library call, so that tests and main share one entry point.
#pragma once

namespace kestrova::cli {

// Runs `kestrova` with the process's arguments and returns its exit status. Call it from the
// main thread before any other thread exists (it blocks the termination signals first).
int runKestrova(int argc, char** argv);

} // namespace kestrova::cli
