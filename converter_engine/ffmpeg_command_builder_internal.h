// Small pieces the two halves of the command builder share; not for other callers.
#pragma once

#include "converter_engine/ffmpeg_command_builder.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine::FFmpegCommandBuilder::detail {

inline void append(ArgumentList& list, std::initializer_list<std::string_view> texts)
{
    for (std::string_view text : texts)
        list.emplace_back(text);
}

inline void append(ArgumentList& list, const ArgumentList& more)
{
    list.insert(list.end(), more.begin(), more.end());
}

inline void appendProgress(ArgumentList& list)
{
    append(list, {"-progress", "pipe:1"});
}

// Hardware decoding pays off only for AV1 sources; every other source decodes in software.
inline void appendHardwareDecoding(ArgumentList& list, const std::optional<std::string>& sourceVideoCodec)
{
    if (sourceVideoCodec && *sourceVideoCodec == "av1")
        append(list, {"-hwaccel", "auto"});
}

} // namespace kestrova::engine::FFmpegCommandBuilder::detail
