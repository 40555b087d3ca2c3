/*
 * Formats values for display. Bytes, integers and ISO stamps are handed to base text helpers, with
 * Qt-side checks and conversions around them.
 */
#include "Kestrova/kit/ui_text_formats.h"

#include "kestrova_base/text/byte_count_text.h"
#include "kestrova_base/text/iso_stamp.h"
#include "kestrova_base/text/number_text.h"

#include <cmath>

namespace kestrova::app {

QString byteCountText(std::int64_t bytes)
{
    return QString::fromStdString(base::formatFileByteCount(bytes));
}

QString percentText(double fraction, const QLocale& locale)
{
    // NaN and infinities give empty text.
    if (!std::isfinite(fraction))
        return {};
    // nearbyint rounds halves to even under the default rounding mode.
    const double percent = std::nearbyint(fraction * 100.0);
    // Beyond 1e15 the rounded value is outside what the cast to a 64-bit integer can hold, so it
    // also gives empty text.
    if (std::fabs(percent) > 1e15)
        return {};
    // Example: 0.125 becomes 12.5, rounds to the even 12, and shows as 12 followed by the locale's
    // percent sign.
    return locale.toString(static_cast<qlonglong>(percent)) + locale.percent();
}

QString isoDateText(const QDateTime& moment)
{
    using namespace std::chrono;
    // The system clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr qint64 kReach = duration_cast<milliseconds>(system_clock::duration::max()).count();
    // The bound keeps the later conversion to the clock's own finer unit from overflowing.
    if (!moment.isValid() || moment.toMSecsSinceEpoch() > kReach || moment.toMSecsSinceEpoch() < -kReach)
        return {};
    const system_clock::time_point time(duration_cast<system_clock::duration>(milliseconds(moment.toMSecsSinceEpoch())));
    return QString::fromStdString(base::isoStamp(time));
}

std::string countText(std::string_view number, std::string_view one, std::string_view many)
{
    std::string text(number);
    text += ' ';
    // The singular is chosen by the shown text, so "1.0" or "01" take the plural.
    text += number == "1" ? one : many;
    return text;
}

std::string countText(std::int64_t count, std::string_view one, std::string_view many)
{
    return countText(base::formatInt(count), one, many);
}

} // namespace kestrova::app
