/*
 * Keeps a rolling log of engine messages in the preferences under kRecentEngineErrorsKey. record
 * reads the stored array, appends one time-stamped line and writes back only the newest five.
 * entries reads the array as strings, oldest first.
 */
#include "Kestrova/queue/recent_engine_errors.h"

#include "kestrova_base/text/iso_stamp.h"
#include "presets_model/preferences.h"

namespace kestrova::app {

namespace {
constexpr std::size_t kKeptEntries = 5;
} // namespace

RecentEngineErrors::RecentEngineErrors(presets::Preferences& preferences, Clock clock)
    : m_preferences(preferences)
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
{
}

std::vector<std::string> RecentEngineErrors::entries() const
{
    std::vector<std::string> list;
    if (auto stored = m_preferences.arrayValue(kRecentEngineErrorsKey)) {
        for (const auto& value : *stored) {
            const std::string* text = value.stringValue();
            // One non-string element empties the whole list, so the next record starts over with
            // only its own line.
            if (!text)
                return {}; // not a list of strings: counts as empty
            list.push_back(*text);
        }
    }
    return list;
}

void RecentEngineErrors::record(std::string_view message)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> list = entries();
    list.push_back(base::isoStamp(m_clock()) + " " + std::string(message));
    const std::size_t excess = list.size() > kKeptEntries ? list.size() - kKeptEntries : 0;
    presets::PreferenceValue::Array stored;
    for (std::size_t i = excess; i < list.size(); ++i)
        stored.emplace_back(list[i]);
    m_preferences.set(std::string(kRecentEngineErrorsKey), presets::PreferenceValue(std::move(stored)));
}

} // namespace kestrova::app
