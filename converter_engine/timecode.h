// The one conversion of a time text (SS, MM:SS or HH:MM:SS, fractions allowed) into seconds.
#pragma once

#include <optional>
#include <string_view>

namespace kestrova::engine {

// Lenient: empty fields between colons are dropped, minutes and seconds of 60 or more
// are taken as they are, and any field may carry a fraction or an exponent. No result
// for more than three fields, a field that is not a plain decimal number, a negative or
// non-finite field, or a total that overflows. Pure; never consults the locale.
std::optional<double> parseTimecodeSeconds(std::string_view text);

// The strict grammar of a trim field as a user types it: SS, MM:SS or HH:MM:SS in ASCII
// digits, later fields one or two digits up to 59, an optional fraction after the last
// field. No sign, exponent, blank or empty field.
bool matchesTimeGrammar(std::string_view text);

} // namespace kestrova::engine
