// A moment as ISO 8601 in UTC, to the second: the one stamp of reports, logs and diagnostics.
// Pure; any thread.
#pragma once

#include <chrono>
#include <string>

namespace kestrova::base {

// "2026-12-12T21:30:05Z": the second the moment falls in (a fraction is dropped, also before
// 1970), the year at least four digits. Never through the process's locale or time zone.
std::string isoStamp(std::chrono::system_clock::time_point time);

} // namespace kestrova::base
