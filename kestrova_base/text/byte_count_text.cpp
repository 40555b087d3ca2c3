/*
 * Turns a signed byte count into decimal units. Below 1000 it prints the exact count as byte or
 * bytes. Above that it divides by 1000 per unit until the rounded value stays under 1000, then
 * strips trailing zeros from the decimals.
 */
#include "kestrova_base/text/byte_count_text.h"

#include "kestrova_base/text/base_texts.h"
#include "kestrova_base/text/number_text.h"

#include <array>

namespace kestrova::base {

std::string formatFileByteCount(std::int64_t bytes)
{
    if (bytes == 0)
        return std::string(kZeroBytesText);
    std::string sign = bytes < 0 ? "-" : "";
    // The magnitude is taken in double, so the most negative int64 needs no overflowing negation.
    double magnitude = bytes < 0 ? -static_cast<double>(bytes) : static_cast<double>(bytes);
    if (magnitude < 1000)
        return sign + formatInt(static_cast<std::int64_t>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    struct Unit {
        const char* name;
        int decimals;
    };
    constexpr std::array<Unit, 6> kUnits = {{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    std::size_t index = 0;
    double value = magnitude / 1000;
    // Example: 999,500 bytes is 999.5 KB, which rounds to "1000" at zero decimals, so it carries
    // to 0.9995 MB, printed "1.0" and then trimmed to "1 MB". EB, the last unit, is never carried
    // past.
    while (index + 1 < kUnits.size()) {
        // Carry into the next unit when rounding would print 1000 of this one.
        std::string rounded = formatFixed(value, kUnits[index].decimals);
        if (parseDoubleWhole(rounded).value_or(value) < 1000)
            break;
        value /= 1000;
        ++index;
    }
    std::string text = formatFixed(value, kUnits[index].decimals);
    // Zeros are stripped only after a point, so "10 KB" and "100 KB" keep theirs.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return sign + text + " " + kUnits[index].name;
}

} // namespace kestrova::base
