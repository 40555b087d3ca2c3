// The command-line tool's own words: its usage, its refusals of a command line and what it
// prints about a run. Names, times and values given on the command line are quoted as 'given'.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::cli {

inline constexpr std::string_view kUsageText =
    "usage: kestrova <command> [options] [files]\n"
    "commands:\n"
    "  convert --preset <id> [--start T] [--end T] <file>...\n"
    "  join --preset <id> (--keep|--remove) <start>-<end>[,...] <file>\n"
    "  cut --start T --end T <file>...     keyframe cut without re-encoding\n"
    "  audio [--bitrate K] <file>...       the first audio track as AAC\n"
    "  frames --mode changes|interval [--max-frames N] [--max-size PX] [--format jpeg|png]\n"
    "         [--no-contact-sheet] [--start T] [--end T] <file>...   stills for AI tools\n"
    "  presets    list the presets this computer can use (id, tab, name)\n"
    "  tools      where ffmpeg, ffprobe and gifsicle are found\n"
    "common options:\n"
    "  --output-dir D   where outputs go (default: the source's folder)\n"
    "  --help           show this text\n"
    "times: SS, MM:SS or HH:MM:SS, with a fraction after the last field\n";

// The start of a line about the whole run rather than one file.
inline constexpr std::string_view kToolPrefixText = "kestrova: ";

// Refusals of the command line, after kToolPrefixText.
inline constexpr std::string_view kNoCommandText = "no command given";
inline constexpr std::string_view kPresetsTakesNoArgumentsText = "presets takes no arguments";
inline constexpr std::string_view kToolsTakesNoArgumentsText = "tools takes no arguments";
inline constexpr std::string_view kOutputFolderNeededText = "--output-dir needs a folder";
inline constexpr std::string_view kCutNeedsTimesText = "cut needs --start and --end";
inline constexpr std::string_view kJoinTakesOneFileText = "join takes exactly one file";
inline constexpr std::string_view kJoinNeedsKeepOrRemoveText = "join needs either --keep or --remove";
inline constexpr std::string_view kFramesNeedsModeText = "frames needs --mode changes or --mode interval";
// What a range's two times are called when one is not a time.
inline constexpr std::string_view kRangeStartName = "range start";
inline constexpr std::string_view kRangeEndName = "range end";
// "unknown command 'x'"
std::string unknownCommandText(std::string_view command);
// "unknown option '--x' for convert"
std::string unknownOptionText(std::string_view option, std::string_view command);
// "--x takes no value"
std::string takesNoValueText(std::string_view option);
// "--x needs a value"
std::string needsValueText(std::string_view option);
// "--start: not a time (SS, MM:SS or HH:MM:SS): 'soon'"
std::string notATimeText(std::string_view option, std::string_view given);
// "a range is <start>-<end>: '1to2'"
std::string notARangeText(std::string_view given);
// "--mode is changes or interval: 'x'"
std::string unknownModeText(std::string_view given);
// "--format is jpeg or png: 'x'"
std::string unknownFormatText(std::string_view given);
// "convert needs at least one file"
std::string needsFileText(std::string_view command);
// "convert needs --preset <id> (see kestrova presets)"
std::string needsPresetText(std::string_view command);
// "--max-frames is a whole number: 'x'"
std::string notWholeNumberText(std::string_view option, std::string_view given);
// "--bitrate is a whole number of kbps from 8 to 512: 'x'"
std::string bitrateText(std::string_view given);
// "unknown preset 'x' (see kestrova presets)"
std::string unknownPresetText(std::string_view id);

// About one file's run, after its name.
// When a job ends without words of its own.
inline constexpr std::string_view kCancelledWord = "cancelled";
inline constexpr std::string_view kFailedWord = "failed";
// "<file>: warning: <text>"
std::string warningLine(std::string_view file, std::string_view text);
// "<file>: could not write the result line: <errno text>"
std::string resultLineText(std::string_view file, std::string_view errnoText);

// The first Ctrl-C's answer, on its own line.
inline constexpr std::string_view kCancellingText = "Cancelling\u2026";

} // namespace kestrova::cli
