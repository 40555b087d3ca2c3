#include "Kestrova/queue/recent_engine_errors.h"

#include "presets_model/preferences.h"

#include <ctime>

namespace kestrova::app {

namespace {
constexpr std::size_t kKeptEntries = 5;

void appendPadded(std::string& text, long value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        text.append(static_cast<std::size_t>(width) - digits.size(), '0');
    text += digits;
}
} // namespace

std::string isoTimestamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::string text;
    appendPadded(text, utc.tm_year + 1900L, 4);
    text += '-';
    appendPadded(text, utc.tm_mon + 1L, 2);
    text += '-';
    appendPadded(text, utc.tm_mday, 2);
    text += 'T';
    appendPadded(text, utc.tm_hour, 2);
    text += ':';
    appendPadded(text, utc.tm_min, 2);
    text += ':';
    appendPadded(text, utc.tm_sec, 2);
    text += 'Z';
    return text;
}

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
    list.push_back(isoTimestamp(m_clock()) + " " + std::string(message));
    const std::size_t excess = list.size() > kKeptEntries ? list.size() - kKeptEntries : 0;
    presets::PreferenceValue::Array stored;
    for (std::size_t i = excess; i < list.size(); ++i)
        stored.emplace_back(list[i]);
    m_preferences.set(std::string(kRecentEngineErrorsKey), presets::PreferenceValue(std::move(stored)));
}

} // namespace kestrova::app
