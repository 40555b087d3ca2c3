// Numbers and dates as the views show them.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>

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

} // namespace kestrova::app
