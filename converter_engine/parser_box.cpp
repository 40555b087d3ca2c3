/*
 * Wraps the progress parser and the last frame count under one mutex.
 */
#include "converter_engine/parser_box.h"

namespace kestrova::engine {

std::vector<ProgressSnapshot> ParserBox::consume(std::string_view chunk)
{
    std::lock_guard guard(m_lock);
    std::vector<ProgressSnapshot> snapshots = m_parser.consume(chunk);
    // Walking newest first lets the latest snapshot with a frame win; a chunk without one keeps
    // the old count.
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
        if (it->frame) {
            m_frames = it->frame;
            break;
        }
    }
    return snapshots;
}

std::optional<std::int64_t> ParserBox::frames() const
{
    std::lock_guard guard(m_lock);
    return m_frames;
}

} // namespace kestrova::engine
