// The newest bytes of a stream, in a fixed-size ring, with a tail text of its last lines.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::base {

// Thread-safe: appends come from a reader thread while others may read.
class BoundedTailBuffer {
public:
    static constexpr std::size_t kCapturedOutputCapacity = 4 * 1024 * 1024;
    static constexpr std::size_t kErrorTailCapacity = 256 * 1024;
    static constexpr int kTailLines = 30;

    explicit BoundedTailBuffer(std::size_t capacity);
    BoundedTailBuffer(const BoundedTailBuffer&) = delete;
    BoundedTailBuffer& operator=(const BoundedTailBuffer&) = delete;

    // Keeps at most `capacity` newest bytes; dropping old ones costs no copy of the rest.
    void append(std::string_view chunk);

    // The held bytes, oldest first.
    std::string data() const;
    bool truncated() const;
    std::size_t capacity() const { return m_capacity; }

    // The last `lines` lines, decoded (invalid UTF-8 as U+FFFD), trimmed at both ends,
    // behind "…[truncated]\n" once bytes were dropped.
    std::string tailText(int lines) const;

private:
    std::string linearLocked() const;

    mutable std::mutex m_lock;
    const std::size_t m_capacity;
    std::vector<char> m_storage; // grows up to m_capacity, then used as a ring
    std::size_t m_start = 0;
    std::size_t m_size = 0;
    bool m_truncated = false;
};

} // namespace kestrova::base
