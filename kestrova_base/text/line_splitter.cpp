/*
 * Cuts chunks into lines across calls. Bytes of an unfinished line wait in m_pending, while
 * m_discarding marks a line already over the limit, whose remaining bytes are skipped until its
 * line feed. All state sits behind one mutex, and finish flushes and clears it.
 */
#include "kestrova_base/text/line_splitter.h"

#include "kestrova_base/text/utf8_text.h"

namespace kestrova::base {

LineSplitter::LineSplitter(std::size_t maximumLineBytes) : m_maximumLineBytes(maximumLineBytes) {}

std::vector<std::string> LineSplitter::feed(std::string_view chunk)
{
    std::vector<std::string> lines;
    std::lock_guard guard(m_lock);
    std::size_t segmentStart = 0;
    for (;;) {
        auto feed = chunk.find('\n', segmentStart);
        if (feed == std::string_view::npos)
            break;
        auto segment = chunk.substr(segmentStart, feed - segmentStart);
        // A line that is too long when its feed arrives, or whose start was already discarded, is
        // dropped, and the state resets for the next line. The limit is inclusive: with limit 4,
        // "abcdef\n" yields nothing and "abcd\n" yields "abcd".
        if (!m_discarding && m_pending.size() + segment.size() <= m_maximumLineBytes) {
            m_pending.append(segment);
            lines.push_back(decodeUtf8Lossy(m_pending));
        }
        m_pending.clear();
        m_discarding = false;
        segmentStart = feed + 1;
    }
    auto rest = chunk.substr(segmentStart);
    // Bytes after the last feed of a discarded line are not counted, since the line they belong to
    // is already lost.
    if (m_discarding || rest.empty())
        return lines;
    if (m_pending.size() + rest.size() > m_maximumLineBytes) {
        m_pending.clear();
        m_discarding = true;
    } else {
        m_pending.append(rest);
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish()
{
    std::lock_guard guard(m_lock);
    std::optional<std::string> last;
    // A discarded tail returns none, just as an over-long complete line would.
    if (!m_discarding && !m_pending.empty())
        last = decodeUtf8Lossy(m_pending);
    m_pending.clear();
    m_discarding = false;
    return last;
}

} // namespace kestrova::base
