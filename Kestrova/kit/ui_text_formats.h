// Numbers and dates as the views show them.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app {

// A file size in decimal units, zero spelled out ("Zero KB", "1 byte", "3.2 MB"): the
// engine's byte text, so the tool and the windows agree.
QString byteCountText(std::int64_t bytes);

// A fraction of 1 as a whole percentage in the locale's digits ("42%" for 0.42); halves go
// to the even neighbour as the platform's number formatter does. Empty for a value that is
// not a number.
QString percentText(double fraction, const QLocale& locale = QLocale());

// ISO 8601 in UTC with seconds and "Z": "2026-12-12T20:30:22Z". Empty for an invalid moment
// or one beyond the system clock's reach (before 1678, after 2261).
QString isoDateText(const QDateTime& moment);

// A count with its noun as the texts write it: "1 clip", "3 clips", "0 clips", "1.5 seconds".
// `number` is the count as it is shown; only one that reads exactly "1" takes the singular.
std::string countText(std::string_view number, std::string_view one, std::string_view many);
std::string countText(std::int64_t count, std::string_view one, std::string_view many);

} // namespace kestrova::app
