/*
 * Keeps the newest bytes of a stream under one mutex. append writes into a vector that grows until
 * it reaches the capacity and then wraps as a ring described by m_start and m_size. linearLocked
 * unrolls the ring oldest first for both data and tailText. m_truncated becomes true on the first
 * dropped byte, and nothing here sets it back.
 */
#include "kestrova_base/text/bounded_tail_buffer.h"

#include "kestrova_base/text/utf8_text.h"

#include <algorithm>
#include <cstring>

namespace kestrova::base {

BoundedTailBuffer::BoundedTailBuffer(std::size_t capacity) : m_capacity(capacity) {}

void BoundedTailBuffer::append(std::string_view chunk)
{
    std::lock_guard guard(m_lock);
    if (chunk.empty())
        return;
    // A zero capacity keeps nothing, so any non-empty chunk counts as dropped.
    if (m_capacity == 0) {
        m_truncated = true;
        return;
    }
    // A chunk at least as large as the capacity replaces everything with its own last m_capacity
    // bytes. It counts as truncation only when more came in than fits: with capacity 4 and an
    // empty buffer, a 4-byte chunk is kept whole without the flag.
    if (chunk.size() >= m_capacity) {
        if (m_size + chunk.size() > m_capacity)
            m_truncated = true;
        m_storage.assign(chunk.end() - static_cast<std::ptrdiff_t>(m_capacity), chunk.end());
        m_start = 0;
        m_size = m_capacity;
        return;
    }
    // The new size doubles, grows at least enough to fit the chunk, and is capped at the capacity:
    // with capacity 10 and storage 4 holding 3 bytes, a 5-byte chunk grows it to 8.
    if (m_size + chunk.size() > m_storage.size() && m_storage.size() < m_capacity) {
        // Still filling up: nothing was dropped yet, so the data start at 0.
        std::size_t grown = std::min(m_capacity, std::max(m_storage.size() * 2, m_size + chunk.size()));
        m_storage.resize(grown);
    }
    const std::size_t ring = m_storage.size();
    // The write position is one past the newest byte, modulo the ring; the chunk is copied in at
    // most two pieces, and the second wraps to index 0.
    std::size_t write = (m_start + m_size) % ring;
    std::size_t first = std::min(chunk.size(), ring - write);
    std::memcpy(m_storage.data() + write, chunk.data(), first);
    std::memcpy(m_storage.data(), chunk.data() + first, chunk.size() - first);
    // Overwritten oldest bytes move the start forward by the overflow: with a full ring of 8
    // starting at 0, a 3-byte chunk lands on 0..2 and the start becomes 3.
    if (m_size + chunk.size() > ring) {
        std::size_t dropped = m_size + chunk.size() - ring;
        m_start = (m_start + dropped) % ring;
        m_size = ring;
        m_truncated = true;
    } else {
        m_size += chunk.size();
    }
}

std::string BoundedTailBuffer::linearLocked() const
{
    std::string out;
    out.reserve(m_size);
    if (m_size == 0)
        return out;
    // The first piece runs from m_start to the end of storage; the rest wraps from index 0.
    std::size_t first = std::min(m_size, m_storage.size() - m_start);
    out.append(m_storage.data() + m_start, first);
    out.append(m_storage.data(), m_size - first);
    return out;
}

std::string BoundedTailBuffer::data() const
{
    std::lock_guard guard(m_lock);
    return linearLocked();
}

bool BoundedTailBuffer::truncated() const
{
    std::lock_guard guard(m_lock);
    return m_truncated;
}

std::string BoundedTailBuffer::tailText(int lines) const
{
    std::string text;
    bool truncated = false;
    {
        // Only the copy and decode happen under the lock; the line search below runs without
        // holding it.
        std::lock_guard guard(m_lock);
        text = decodeUtf8Lossy(linearLocked());
        truncated = m_truncated;
    }
    // Start of the last `lines` lines: after the lines-th line feed from the end.
    std::size_t begin = 0;
    // Zero or negative counts yield no lines, only the truncation marker if bytes were dropped.
    if (lines <= 0) {
        begin = text.size();
    } else {
        std::size_t pos = text.size();
        // A final line feed ends the last line; it does not start an empty one.
        if (pos > 0 && text[pos - 1] == '\n')
            --pos;
        for (int found = 0; pos > 0; ) {
            auto feed = text.rfind('\n', pos - 1);
            if (feed == std::string::npos)
                break;
            if (++found == lines) {
                begin = feed + 1;
                break;
            }
            pos = feed;
        }
    }
    // The marker described in the header goes in front of the trimmed tail only once bytes were
    // dropped.
    std::string result = truncated ? "\xE2\x80\xA6[truncated]\n" : "";
    result += trimWhitespaceAndNewlines(std::string_view(text).substr(begin));
    return result;
}

} // namespace kestrova::base
