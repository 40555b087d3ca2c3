// The trim log as a test sees it: every "trim" line, or one operation's outcomes in order with
// the ids they carry.
#pragma once

#include "converter_engine/platform/logger.h"

#include <QUuid>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class TrimToolLog {
public:
    TrimToolLog() { platform::LogRouter::shared().addSink(m_sink); }
    ~TrimToolLog() { platform::LogRouter::shared().removeSink(m_sink); }
    TrimToolLog(const TrimToolLog&) = delete;
    TrimToolLog& operator=(const TrimToolLog&) = delete;

    // Every "trim" line, in order.
    std::vector<std::string> trimLines() const
    {
        std::vector<std::string> found;
        for (const auto& record : m_sink->records()) {
            if (record.category == "trim")
                found.push_back(record.message);
        }
        return found;
    }

    bool has(const std::string& part) const
    {
        const auto all = trimLines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // An item's id as the log writes it.
    static std::string idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

    // The "trim" lines of one operation, in order.
    std::vector<std::string> lines(const std::string& operation) const
    {
        std::vector<std::string> found;
        for (const auto& record : m_sink->records()) {
            if (record.category == "trim" && record.message.find(" operation=" + operation + " ") != std::string::npos)
                found.push_back(record.message);
        }
        return found;
    }

    // The outcome word of each such line.
    std::vector<std::string> outcomes(const std::string& operation) const
    {
        std::vector<std::string> found;
        for (const auto& line : lines(operation)) {
            const auto at = line.find(" outcome=");
            found.push_back(line.substr(at + 9, line.find(' ', at + 9) - at - 9));
        }
        return found;
    }

    // The id field of a line.
    static std::string idOf(const std::string& line)
    {
        const auto at = line.find(" id=");
        return line.substr(at + 4, line.find(' ', at + 4) - at - 4);
    }

private:
    std::shared_ptr<platform::MemoryLogSink> m_sink = std::make_shared<platform::MemoryLogSink>();
};

} // namespace kestrova::test
