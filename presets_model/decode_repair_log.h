// The keys whose stored values had to be replaced while reading one stored preset entry.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace kestrova::presets {

using KeySet = std::set<std::string, std::less<>>;

// One log per stored entry, so the records of two entries never mix. Readers take it as a
// nullable pointer: without a log they read just as tolerantly and record nothing.
// Thread-safe.
class DecodeRepairLog {
public:
    DecodeRepairLog() = default;
    DecodeRepairLog(const DecodeRepairLog&) = delete;
    DecodeRepairLog& operator=(const DecodeRepairLog&) = delete;

    void record(std::string_view key)
    {
        std::lock_guard lock(m_lock);
        m_recordedFields.emplace(key);
    }

    KeySet snapshot() const
    {
        std::lock_guard lock(m_lock);
        return m_recordedFields;
    }

private:
    mutable std::mutex m_lock;
    KeySet m_recordedFields;
};

} // namespace kestrova::presets
