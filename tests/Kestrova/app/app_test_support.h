// Log capture for the application object's tests.
#pragma once

#include "kestrova_base/log/logger.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// Sends loggers made through logger() into a memory sink held here, so a test reads back only what
// those loggers wrote.
struct CapturedLog {
    base::LogRouter router;
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();

    CapturedLog() { router.addSink(sink); }
    base::Logger logger(const std::string& category) { return {"com.kestrova.app", category, &router}; }
    std::vector<std::string> messages() const { return sink->messages(); }
    // Counts exact, whole-message matches only; a message that merely contains the text is not
    // counted.
    long count(const std::string& message) const
    {
        const auto all = messages();
        return std::count(all.begin(), all.end(), message);
    }
};

} // namespace kestrova::test
