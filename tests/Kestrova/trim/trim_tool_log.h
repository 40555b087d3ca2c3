// The trim log as a test sees it: every "trim" line, or one operation's outcomes in order with
// the ids they carry.
#pragma once

#include "tests/support/process_log.h"

#include <QUuid>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class TrimToolLog {
public:
    // Every "trim" line, in order.
    std::vector<std::string> trimLines() const { return m_log.messages("trim"); }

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
        for (const auto& record : m_log.records("trim")) {
            if (record.message.find(" operation=" + operation + " ") != std::string::npos)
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
    ProcessLog m_log;
};

} // namespace kestrova::test
