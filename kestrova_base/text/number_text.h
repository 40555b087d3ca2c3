// Locale-free number texts: what ffmpeg arguments and user texts use whatever
// setlocale the process did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::base {

// Same digits as printf("%.*f") in the C locale ("12.500000" for 12.5, 6).
std::string formatFixed(double value, int precision);

// Shortest round-trip text of a double ("0.5", "12", "1e+21").
std::string formatShortest(double value);

std::string formatInt(std::int64_t value);

// strtod in the C locale: reads a prefix of text; `consumed` is how many bytes it used
// (0 when nothing parsed). Accepts what C strtod accepts (inf, nan, hex floats, exponents).
double strtodC(std::string_view text, std::size_t* consumed);

// The whole text must be one strtod number (no leading or trailing space).
std::optional<double> parseDoubleWhole(std::string_view text);

// The whole text must be a plain decimal number: optional sign, ASCII digits with an
// optional fraction, optional exponent. No blanks, inf, nan or hex floats.
std::optional<double> parseDecimalWhole(std::string_view text);

// Whole text of ASCII digits with an optional leading '-'; no overflow.
std::optional<std::int64_t> parseIntWhole(std::string_view text);

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace kestrova::base
