#include "Kestrova/kit/ui_text_formats.h"

#include "converter_engine/byte_count_text.h"

#include <cmath>

namespace kestrova::app {

QString byteCountText(std::int64_t bytes)
{
    return QString::fromStdString(engine::formatFileByteCount(bytes));
}

QString percentText(double fraction, const QLocale& locale)
{
    if (!std::isfinite(fraction))
        return {};
    // nearbyint rounds halves to even under the default rounding mode.
    const double percent = std::nearbyint(fraction * 100.0);
    if (std::fabs(percent) > 1e15)
        return {};
    return locale.toString(static_cast<qlonglong>(percent)) + locale.percent();
}

QString isoDateText(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

} // namespace kestrova::app
