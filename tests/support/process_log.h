// The process-wide log router's lines, caught for as long as the capture lives.
#pragma once

#include "kestrova_base/log/logger.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

// Holds one in-memory sink for its lifetime; every query reads from that sink.
class ProcessLog {
public:
    // The sink is added here and removed in the destructor, so only records routed while the
    // capture lives are kept.
    ProcessLog() { base::LogRouter::shared().addSink(m_sink); }
    ~ProcessLog() { base::LogRouter::shared().removeSink(m_sink); }
    ProcessLog(const ProcessLog&) = delete;
    ProcessLog& operator=(const ProcessLog&) = delete;

    std::vector<base::LogRecord> records() const { return m_sink->records(); }
    std::vector<std::string> messages() const { return m_sink->messages(); }

    // Keeps records whose category equals the given one exactly, in the sink's order.
    std::vector<base::LogRecord> records(std::string_view category) const
    {
        std::vector<base::LogRecord> matching;
        for (auto& record : m_sink->records())
            if (record.category == category)
                matching.push_back(record);
        return matching;
    }
    std::vector<std::string> messages(std::string_view category) const
    {
        std::vector<std::string> texts;
        // Filters through records(category), so it sees the same set and order.
        for (auto& record : records(category))
            texts.push_back(record.message);
        return texts;
    }

private:
    std::shared_ptr<base::MemoryLogSink> m_sink = std::make_shared<base::MemoryLogSink>();
};

} // namespace kestrova::test
