// The last five engine failures and warnings, kept in the preferences for the support report.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::app {

inline constexpr std::string_view kRecentEngineErrorsKey = "recentEngineErrors";

// Any thread: each record reads, appends and writes back under one lock.
class RecentEngineErrors {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `preferences` must outlive this object.
    explicit RecentEngineErrors(presets::Preferences& preferences, Clock clock = {});

    // Appends "<ISO 8601 UTC time> <message>", keeping the newest five.
    void record(std::string_view message);
    // Oldest first.
    std::vector<std::string> entries() const;

private:
    presets::Preferences& m_preferences;
    Clock m_clock;
    mutable std::mutex m_mutex;
};

} // namespace kestrova::app
