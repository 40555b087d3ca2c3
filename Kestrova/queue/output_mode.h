// Where converted files are saved: next to each source, in one chosen folder, or in a folder
// asked for at each drop on the window.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrova::app {

enum class OutputMode { sameFolder, customFolder, askEachTime };

inline constexpr std::array kAllOutputModes{OutputMode::sameFolder, OutputMode::customFolder,
                                            OutputMode::askEachTime};

// The preference that holds the mode's raw value; absent means sameFolder.
inline constexpr std::string_view kOutputModeKey = "outputMode";

constexpr std::string_view rawValue(OutputMode mode)
{
    switch (mode) {
    case OutputMode::sameFolder: return "sameFolder";
    case OutputMode::customFolder: return "customFolder";
    case OutputMode::askEachTime: return "askEachTime";
    }
    return "sameFolder";
}

// None for any text but the three raw values.
constexpr std::optional<OutputMode> outputModeFromRawValue(std::string_view raw)
{
    for (OutputMode mode : kAllOutputModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace kestrova::app
