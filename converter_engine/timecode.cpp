/*
 * Holds two separate checks on time text. parseTimecodeSeconds converts up to three
 * colon-separated decimal fields to seconds, folding each as total × 60 + field.
 * matchesTimeGrammar checks the strict textual form. The parser is looser: it skips empty fields
 * ("1::30" gives 90) and accepts fields past 59 ("1:75" gives 135).
 */
#include "converter_engine/timecode.h"

#include "kestrova_base/text/number_text.h"

#include <cmath>

namespace kestrova::engine {

std::optional<double> parseTimecodeSeconds(std::string_view text)
{
    double total = 0;
    int fields = 0;
    std::size_t position = 0;
    // The <= lets a final field after the last colon be read; taking it sets position past the end
    // and stops the loop.
    while (position <= text.size()) {
        std::size_t colon = text.find(':', position);
        if (colon == std::string_view::npos)
            colon = text.size();
        const std::string_view field = text.substr(position, colon - position);
        position = colon + 1;
        if (field.empty())
            continue;
        // A fourth non-empty field fails the whole text.
        if (++fields > 3)
            return std::nullopt;
        const std::optional<double> value = base::parseDecimalWhole(field);
        // -0 passes: it is not below zero.
        if (!value || !std::isfinite(*value) || *value < 0)
            return std::nullopt;
        // "1:02:03.5" folds as (1 × 60 + 2) × 60 + 3.5 = 3723.5.
        total = total * 60 + *value;
        if (!std::isfinite(total))
            return std::nullopt;
    }
    if (fields == 0)
        return std::nullopt;
    return total;
}

// SS, MM:SS or HH:MM:SS in ASCII digits; later fields one or two digits up to 59; an optional
// fraction after the last field.
bool matchesTimeGrammar(std::string_view text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digitsFrom = [&](std::size_t at) {
        std::size_t j = at;
        while (j < n && base::isAsciiDigit(text[j]))
            ++j;
        return j - at;
    };
    // The first field may have any number of digits, so "125" or "125:00" pass.
    std::size_t lead = digitsFrom(0);
    if (lead == 0)
        return false;
    i = lead;
    for (int fields = 0; i < n && text[i] == ':'; ++fields) {
        // A third colon fails, capping the text at three fields.
        if (fields == 2)
            return false;
        ++i;
        std::size_t count = digitsFrom(i);
        // Two digits must start with 0 to 5, so "1:60" fails while "1:5" passes; "12:" fails for
        // an empty field.
        if (count == 0 || count > 2 || (count == 2 && text[i] > '5'))
            return false;
        i += count;
    }
    // The fraction can only come last, since anything after its digits makes the final i == n test
    // fail.
    if (i < n && text[i] == '.') {
        ++i;
        std::size_t fraction = digitsFrom(i);
        if (fraction == 0)
            return false;
        i += fraction;
    }
    return i == n;
}

} // namespace kestrova::engine
