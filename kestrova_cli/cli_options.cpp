/*
 * Parses a subcommand's arguments into a CommandLine in two passes. readArguments walks the
 * arguments, checks each option against a table of names and the commands that accept them, and
 * checks the forms it can judge alone. It stores keep, remove, bitrate and the frame limits as raw
 * text. checkCommand then applies what each command needs as a whole and parses that raw text. The
 * first error stops parsing and comes back as the user-facing message.
 */
#include "kestrova_cli/cli_options.h"

#include "kestrova_cli/cli_texts.h"

#include "converter_engine/timecode.h"
#include "kestrova_base/text/number_text.h"

namespace kestrova::cli {

namespace {

// The grammar of the trim fields: no sign, exponent or empty field, later fields 0 to 59.
[[nodiscard]] std::expected<std::string, std::string> timeText(std::string_view option, std::string_view text)
{
    // Both the grammar and the parse must accept the text. The text itself is kept, not its value
    // in seconds.
    if (!engine::matchesTimeGrammar(text) || !engine::parseTimecodeSeconds(text))
        return std::unexpected(notATimeText(option, text));
    return std::string(text);
}

// One option: its spelling, whether it takes a value, and which commands accept it.
struct OptionRule {
    std::string_view name;
    bool takesValue;
    bool (*allowedFor)(Command);
};

// Every command but tools takes files, so the output folder is allowed wherever files are.
bool anyFileCommand(Command c) { return c != Command::tools; }
bool presetCommand(Command c) { return c == Command::convert || c == Command::join; }
bool trimCommand(Command c) { return c == Command::convert || c == Command::cut || c == Command::frames; }
bool framesCommand(Command c) { return c == Command::frames; }
bool joinCommand(Command c) { return c == Command::join; }
bool audioCommand(Command c) { return c == Command::audio; }

// An option missing from this table and one not allowed for the command get the same
// unknown-option message. Only --no-contact-sheet takes no value.
constexpr OptionRule kOptions[] = {
    {"--preset", true, presetCommand},    {"--start", true, trimCommand},   {"--end", true, trimCommand},
    {"--keep", true, joinCommand},        {"--remove", true, joinCommand},  {"--bitrate", true, audioCommand},
    {"--output-dir", true, anyFileCommand},
    {"--mode", true, framesCommand},      {"--max-frames", true, framesCommand},
    {"--max-size", true, framesCommand},  {"--format", true, framesCommand},
    {"--no-contact-sheet", false, framesCommand},
};

// The same names cli_main dispatches here; anything else, presets included, is an unknown command.
std::optional<Command> commandNamed(std::string_view name)
{
    if (name == "convert")
        return Command::convert;
    if (name == "join")
        return Command::join;
    if (name == "cut")
        return Command::cut;
    if (name == "audio")
        return Command::audio;
    if (name == "tools")
        return Command::tools;
    if (name == "frames")
        return Command::frames;
    return std::nullopt;
}

} // namespace

// Splits on commas, then splits each range at its first dash into start and end texts, both
// checked by timeText. For example, "0:10-0:20,1:00-1:30" gives two trims. The loop runs while
// begin is at most the size, so a trailing comma or an empty text yields an empty range, which is
// refused for lacking a dash. A second dash lands in the end field and fails the time grammar
// there.
std::expected<std::vector<engine::Trim>, std::string> parseRanges(std::string_view text)
{
    std::vector<engine::Trim> ranges;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t comma = text.find(',', begin);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string_view range = text.substr(begin, comma - begin);
        const std::size_t dash = range.find('-');
        if (dash == std::string_view::npos)
            return std::unexpected(notARangeText(range));
        auto start = timeText(kRangeStartName, range.substr(0, dash));
        if (!start)
            return std::unexpected(start.error());
        auto end = timeText(kRangeEndName, range.substr(dash + 1));
        if (!end)
            return std::unexpected(end.error());
        ranges.push_back(engine::Trim{*start, *end});
        begin = comma + 1;
    }
    return ranges;
}

namespace {

// The option values read before the command's own checks can judge them.
struct RawOptions {
    std::optional<std::string> keep;
    std::optional<std::string> remove;
    std::optional<std::string> bitrate;
    std::optional<std::string> maxFrames;
    std::optional<std::string> maxSize;
    bool modeGiven = false;
};

// Reads the files and options into `line` and `raw`; refuses an option the command does not take.
[[nodiscard]] std::expected<void, std::string> readArguments(Command command, std::string_view commandName,
                                               std::span<const std::string_view> arguments, CommandLine& line,
                                               RawOptions& raw)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // A lone "-", anything not starting with a dash, and everything after "--" count as files.
        if (optionsEnded || !argument.starts_with("-") || argument == "-") {
            line.files.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string_view name = argument;
        std::optional<std::string_view> value;
        // Split at the first '=' only, so "--preset=" gives an empty value and "--output-dir=a=b"
        // gives "a=b".
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : kOptions)
            if (candidate.name == name)
                rule = &candidate;
        // The option table is scanned in full; the names are distinct, so at most one rule
        // matches.
        if (!rule || !rule->allowedFor(command))
            return std::unexpected(unknownOptionText(name, commandName));
        if (!rule->takesValue) {
            if (value)
                return std::unexpected(takesNoValueText(name));
            // The table holds only one rule without a value, so reaching here means
            // --no-contact-sheet.
            line.frames.contactSheet = false;
            continue;
        }
        if (!value) {
            if (i + 1 >= arguments.size())
                return std::unexpected(needsValueText(name));
            // The next argument is taken as the value even when it starts with a dash: "--preset
            // -x" sets the preset id to "-x".
            value = arguments[++i];
        }

        if (name == "--preset") {
            line.presetId = std::string(*value);
        } else if (name == "--start" || name == "--end") {
            // Times are checked here, when read. A repeated option overwrites the earlier value,
            // as every option below does.
            auto text = timeText(name, *value);
            if (!text)
                return std::unexpected(text.error());
            (name == "--start" ? line.trim.start : line.trim.end) = *text;
        } else if (name == "--keep") {
            raw.keep = std::string(*value);
        } else if (name == "--remove") {
            raw.remove = std::string(*value);
        } else if (name == "--bitrate") {
            raw.bitrate = std::string(*value);
        } else if (name == "--mode") {
            auto mode = engine::frameSelectionModeFromRawValue(*value);
            if (!mode)
                return std::unexpected(unknownModeText(*value));
            line.frames.mode = *mode;
            // Recorded separately because frames refuses to run without an explicit mode, even
            // though the options already hold one.
            raw.modeGiven = true;
        } else if (name == "--format") {
            auto format = engine::frameImageFormatFromRawValue(*value);
            if (!format)
                return std::unexpected(unknownFormatText(*value));
            line.frames.format = *format;
        } else if (name == "--max-frames") {
            raw.maxFrames = std::string(*value);
        } else if (name == "--max-size") {
            raw.maxSize = std::string(*value);
        } else if (name == "--output-dir") {
            // Only an empty folder name is refused here; whether the folder exists is left to the
            // job.
            if (value->empty())
                return std::unexpected(std::string(kOutputFolderNeededText));
            line.outputDirectory = std::filesystem::path(*value);
        }
    }
    return {};
}

// What each command needs beyond its options' own forms.
[[nodiscard]] std::expected<void, std::string> checkCommand(Command command, std::string_view commandName, const RawOptions& raw,
                                              CommandLine& line)
{
    // Tools refuses any file; it has no other requirement.
    if (command == Command::tools) {
        if (!line.files.empty())
            return std::unexpected(std::string(kToolsTakesNoArgumentsText));
        return {};
    }
    if (line.files.empty())
        return std::unexpected(needsFileText(commandName));
    if (presetCommand(command) && !line.presetId)
        return std::unexpected(needsPresetText(commandName));
    // A cut needs both ends; convert and frames accept either one alone.
    if (command == Command::cut && (!line.trim.start || !line.trim.end))
        return std::unexpected(std::string(kCutNeedsTimesText));
    if (command == Command::join) {
        if (line.files.size() != 1)
            return std::unexpected(std::string(kJoinTakesOneFileText));
        // Equal presence means both were given or neither was; both cases are refused.
        if (raw.keep.has_value() == raw.remove.has_value())
            return std::unexpected(std::string(kJoinNeedsKeepOrRemoveText));
        auto ranges = parseRanges(raw.keep ? *raw.keep : *raw.remove);
        if (!ranges)
            return std::unexpected(ranges.error());
        line.ranges = std::move(*ranges);
        // Whether the ranges are kept or removed is decided only by which option was given.
        line.removing = raw.remove.has_value();
    }
    if (command == Command::frames) {
        if (!raw.modeGiven)
            return std::unexpected(std::string(kFramesNeedsModeText));
        // An absent option gives an empty value, not an error. Present text must parse as a whole
        // number.
        const auto whole = [](const std::optional<std::string>& text, std::string_view option)
            -> std::expected<std::optional<std::int64_t>, std::string> {
            if (!text)
                return std::nullopt;
            auto number = base::parseIntWhole(*text);
            if (!number)
                return std::unexpected(notWholeNumberText(option, *text));
            return number;
        };
        auto frames = whole(raw.maxFrames, "--max-frames");
        if (!frames)
            return std::unexpected(frames.error());
        // Assigned even when absent, which leaves maxFrames empty. maxSize is set only when given,
        // so its default otherwise stands.
        line.frames.maxFrames = *frames;
        auto size = whole(raw.maxSize, "--max-size");
        if (!size)
            return std::unexpected(size.error());
        if (*size)
            line.frames.maxSize = **size;
        // The trim goes into the frame options so that validation judges it together with the
        // rest. It is copied back afterwards so both copies agree with what validation returned.
        line.frames.trim = line.trim;
        auto validated = line.frames.validated();
        if (!validated)
            return std::unexpected(std::string(engine::message(validated.error())));
        line.frames = *validated;
        line.trim = line.frames.trim;
    }
    if (raw.bitrate) {
        auto value = base::parseIntWhole(*raw.bitrate);
        // Accepted from 8 to 512 inclusive: "128" passes, while "600" and "4" are refused. Only
        // audio accepts --bitrate, so for other commands this block never runs.
        if (!value || *value < 8 || *value > 512)
            return std::unexpected(bitrateText(*raw.bitrate));
        line.bitrateKbps = *value;
    }
    return {};
}

} // namespace

// Order matters: an unknown command is refused before any argument is read, and the per-command
// checks run only after every argument has been read.
std::expected<CommandLine, std::string> parseCommandLine(std::string_view commandName,
                                                         std::span<const std::string_view> arguments)
{
    const auto command = commandNamed(commandName);
    if (!command)
        return std::unexpected(unknownCommandText(commandName));
    CommandLine line;
    line.command = *command;
    RawOptions raw;
    if (auto read = readArguments(*command, commandName, arguments, line, raw); !read)
        return std::unexpected(read.error());
    if (auto checked = checkCommand(*command, commandName, raw, line); !checked)
        return std::unexpected(checked.error());
    return line;
}

} // namespace kestrova::cli
