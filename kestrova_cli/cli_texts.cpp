// The command-line tool's lines that carry names, options or values.
#include "kestrova_cli/cli_texts.h"

namespace kestrova::cli {

namespace {

// Adds single quotes around the text as given, without escaping what it contains.
std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

} // namespace

std::string unknownCommandText(std::string_view command)
{
    return "unknown command " + quoted(command);
}

// The option is quoted but the command is not, as in "unknown option '--x' for convert".
std::string unknownOptionText(std::string_view option, std::string_view command)
{
    return "unknown option " + quoted(option) + " for " + std::string(command);
}

std::string takesNoValueText(std::string_view option)
{
    return std::string(option) + " takes no value";
}

std::string needsValueText(std::string_view option)
{
    return std::string(option) + " needs a value";
}

std::string notATimeText(std::string_view option, std::string_view given)
{
    // The option slot also takes kRangeStartName or kRangeEndName, giving "range start: not a time
    // (SS, MM:SS or HH:MM:SS): 'x'".
    return std::string(option) + ": not a time (SS, MM:SS or HH:MM:SS): " + quoted(given);
}

std::string notARangeText(std::string_view given)
{
    return "a range is <start>-<end>: " + quoted(given);
}

std::string unknownModeText(std::string_view given)
{
    return "--mode is changes or interval: " + quoted(given);
}

std::string unknownFormatText(std::string_view given)
{
    return "--format is jpeg or png: " + quoted(given);
}

std::string needsFileText(std::string_view command)
{
    return std::string(command) + " needs at least one file";
}

std::string needsPresetText(std::string_view command)
{
    // The command name is written bare, as in "join needs --preset <id> (see kestrova presets)".
    return std::string(command) + " needs --preset <id> (see kestrova presets)";
}

std::string notWholeNumberText(std::string_view option, std::string_view given)
{
    return std::string(option) + " is a whole number: " + quoted(given);
}

std::string bitrateText(std::string_view given)
{
    // For example, bitrateText("9000") gives "--bitrate is a whole number of kbps from 8 to 512:
    // '9000'".
    return "--bitrate is a whole number of kbps from 8 to 512: " + quoted(given);
}

std::string unknownPresetText(std::string_view id)
{
    return "unknown preset " + quoted(id) + " (see kestrova presets)";
}

std::string warningLine(std::string_view file, std::string_view text)
{
    return std::string(file) + ": warning: " + std::string(text);
}

std::string resultLineText(std::string_view file, std::string_view errnoText)
{
    return std::string(file) + ": could not write the result line: " + std::string(errnoText);
}

} // namespace kestrova::cli
