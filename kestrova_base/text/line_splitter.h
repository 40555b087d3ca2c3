// Splits a byte stream into text lines of bounded length.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::base {

// Thread-safe. Lines longer than the limit are dropped whole, however they are chunked.
class LineSplitter {
public:
    static constexpr std::size_t kStreamingLineLimit = 65536;

    explicit LineSplitter(std::size_t maximumLineBytes);
    LineSplitter(const LineSplitter&) = delete;
    LineSplitter& operator=(const LineSplitter&) = delete;

    // Complete lines in order, without their line feed, invalid UTF-8 as U+FFFD.
    // Carriage returns are kept.
    std::vector<std::string> feed(std::string_view chunk);
    // The unfinished last line, if any; resets the splitter.
    std::optional<std::string> finish();

private:
    mutable std::mutex m_lock;
    const std::size_t m_maximumLineBytes;
    std::string m_pending;
    bool m_discarding = false;
};

} // namespace kestrova::base
