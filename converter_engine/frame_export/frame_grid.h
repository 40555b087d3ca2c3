// One grey analysis picture: width × height cells in row order, as ffmpeg writes grey raw video.
// Immutable and shared between its holders, never copied.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrova::engine {

class FrameGrid {
public:
    FrameGrid() = default;
    explicit FrameGrid(std::vector<std::uint8_t> bytes)
        : m_bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)))
    {
    }

    bool empty() const { return !m_bytes || m_bytes->empty(); }
    std::int64_t size() const { return m_bytes ? std::int64_t(m_bytes->size()) : 0; }
    // Bytes allocated for the buffer (at least size()); what memory estimates charge.
    std::int64_t capacity() const { return m_bytes ? std::int64_t(m_bytes->capacity()) : 0; }
    std::span<const std::uint8_t> bytes() const
    {
        return m_bytes ? std::span<const std::uint8_t>(*m_bytes) : std::span<const std::uint8_t>();
    }
    bool sharesBufferWith(const FrameGrid& other) const { return m_bytes && m_bytes == other.m_bytes; }

    // Equal contents.
    bool operator==(const FrameGrid& other) const
    {
        return sharesBufferWith(other) || std::ranges::equal(bytes(), other.bytes());
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
};

} // namespace kestrova::engine
