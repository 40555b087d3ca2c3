// A progress parser shared between a child's output thread and the job's thread.
#pragma once

#include "converter_engine/progress_parser.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// One per child; every member call takes the box's own lock, so any thread may call it.
class ParserBox {
public:
    // The snapshots the chunk completed; remembers the last frame count among them.
    std::vector<ProgressSnapshot> consume(std::string_view chunk);

    // The last frame count ffmpeg reported, if any.
    std::optional<std::int64_t> frames() const;

private:
    mutable std::mutex m_lock;
    ProgressParser m_parser;
    std::optional<std::int64_t> m_frames;
};

} // namespace kestrova::engine
