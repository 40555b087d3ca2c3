// The conversion subcommands of the command-line tool: one job per file, in order.
#pragma once

#include "kestrova_cli/cli_options.h"

#include "converter_engine/preset.h"

#include <optional>
#include <string_view>

namespace kestrova::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitJobFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// A preset by id: the built-ins with the user's overrides, then the stored custom presets.
// Refused ones are found too; the job explains the refusal.
std::optional<engine::Preset> findPreset(std::string_view id);

// Runs the command and returns the exit status: 0 all done, 1 a job failed, 2 a usage
// error found before any work, 130 after SIGINT or SIGTERM. Published files go to standard
// output, one line each; everything else to standard error.
int runCommandLine(const CommandLine& line);

} // namespace kestrova::cli
