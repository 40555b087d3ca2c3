// The command line of the conversion subcommands: what to run, on which files, with which
// options. Parsing reads nothing from disk.
#pragma once

#include "converter_engine/conversion_options.h"
#include "converter_engine/frame_export/frame_extraction_options.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::cli {

enum class Command { convert, join, cut, audio, tools, frames };

struct CommandLine {
    Command command = Command::convert;
    std::optional<std::string> presetId;         // convert, join
    engine::Trim trim;                           // convert (optional), cut (both times)
    std::vector<engine::Trim> ranges;            // join
    bool removing = false;                       // join: --remove instead of --keep
    std::int64_t bitrateKbps = 192;              // audio
    engine::FrameExtractionOptions frames;       // frames (validated; its trim is `trim`)
    std::optional<std::filesystem::path> outputDirectory;
    std::vector<std::filesystem::path> files;    // as given

    bool operator==(const CommandLine&) const = default;
};

// The subcommand's name, then its arguments. The error is one line for the user, without
// the program's name.
[[nodiscard]] std::expected<CommandLine, std::string> parseCommandLine(std::string_view command,
                                                         std::span<const std::string_view> arguments);

// "start-end[,start-end…]" into ranges; times are checked as time texts.
[[nodiscard]] std::expected<std::vector<engine::Trim>, std::string> parseRanges(std::string_view text);

} // namespace kestrova::cli
