/*
 * Orders two UTF-8 names the way a file listing does. Each name is repaired to valid UTF-8, then
 * decomposed with compatibility mappings and case-folded by utf8proc, and the two results are
 * walked side by side. Runs of ASCII digits compare by numeric value; other code points compare
 * first by class (blank, punctuation, digit, letter, mark) and then by rank within the class. A
 * first pass strips accents, and only a tie there lets a second pass, with accents kept, decide.
 */
#include "Kestrova/finder/core/natural_name_order.h"

#include "kestrova_base/text/unicode_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrova::app {

namespace {

using CodePoints = std::vector<char32_t>;

// ASCII punctuation and symbols in the order common collation tables give them.
constexpr std::u32string_view kPunctuationOrder = U"_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

// The enumerator order is the order between classes, since compareForms compares these values
// directly; reordering them changes every listing.
enum class Class { blank, punctuation, digit, letter, mark };

// Compatibility decomposition and case folding, with or without the accents.
CodePoints foldedForm(std::string_view text, bool keepAccents)
{
    // Decoding lossily and encoding again turns invalid bytes into U+FFFD, so utf8proc is only
    // handed well-formed input.
    const std::string valid = base::unicode::encode(base::unicode::decodeLossy(text));
    int options = UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STABLE;
    if (!keepAccents)
        options |= UTF8PROC_STRIPMARK;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
    const auto length = static_cast<utf8proc_ssize_t>(valid.size());
    const auto flags = static_cast<utf8proc_option_t>(options);
    // A first call with no buffer returns how many code points are needed; a negative result is a
    // utf8proc error, and the name then compares as its plain code points, neither decomposed nor
    // folded.
    const auto needed = utf8proc_decompose(bytes, length, nullptr, 0, flags);
    if (needed < 0)
        return base::unicode::decodeLossy(valid);
    std::vector<utf8proc_int32_t> buffer(static_cast<std::size_t>(needed));
    // The second call fills the sized buffer; any count other than the first one takes the same
    // plain-code-point fallback.
    if (utf8proc_decompose(bytes, length, buffer.data(), needed, flags) != needed)
        return base::unicode::decodeLossy(valid);
    return CodePoints(buffer.begin(), buffer.end());
}

bool isAsciiDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

Class classOf(char32_t c)
{
    if (base::unicode::isHorizontalWhitespace(c) || base::unicode::isNewline(c))
        return Class::blank;
    if (isAsciiDigit(c))
        return Class::digit;
    if (base::unicode::isLetter(c))
        return Class::letter;
    // Non-ASCII numbers class as digits but are compared one code point at a time, because only
    // ASCII digits enter digitRun.
    if (base::unicode::isNumber(c))
        return Class::digit;
    if (base::unicode::isMark(c))
        return Class::mark;
    return Class::punctuation;
}

// Within a class: the punctuation table first, everything else by code point after it.
std::size_t rankOf(char32_t c)
{
    const auto found = kPunctuationOrder.find(c);
    if (found != std::u32string_view::npos)
        return found;
    // Adding the table length ranks every unlisted code point after all listed punctuation;
    // classes are compared first, so letters end up ordered by code point.
    return kPunctuationOrder.size() + c;
}

int sign(auto difference)
{
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// The ASCII digit run starting at `at`, leading zeros skipped; `at` moves past it.
std::u32string_view digitRun(const CodePoints& text, std::size_t& at)
{
    // A zero is skipped only while another ASCII digit follows it, so "007" gives the run "7" and
    // a lone "0" stays "0" instead of becoming empty.
    while (at < text.size() && text[at] == U'0' && at + 1 < text.size() && isAsciiDigit(text[at + 1]))
        ++at;
    const std::size_t start = at;
    while (at < text.size() && isAsciiDigit(text[at]))
        ++at;
    return {text.data() + start, at - start};
}

int compareForms(const CodePoints& a, const CodePoints& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            const auto left = digitRun(a, i);
            const auto right = digitRun(b, j);
            // With leading zeros gone, the longer run is the larger number, so "10" beats "9". No
            // integer conversion happens, so very long runs cannot overflow.
            if (left.size() != right.size())
                return left.size() < right.size() ? -1 : 1;
            // Runs of equal length compare character by character, which for digit strings is
            // numeric order: "19" before "21".
            if (const int order = left.compare(right); order != 0)
                return sign(order);
            // Equal runs such as "02" and "2" are consumed on both sides and compare equal; i and
            // j may now differ.
            continue;
        }
        const Class left = classOf(a[i]), right = classOf(b[j]);
        if (left != right)
            return left < right ? -1 : 1;
        if (a[i] != b[j])
            return rankOf(a[i]) < rankOf(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // Once one side runs out, the side with code points left sorts after it: "a" before "ab".
    return sign(static_cast<long>(a.size() - i) - static_cast<long>(b.size() - j));
}

} // namespace

int compareNaturally(std::string_view a, std::string_view b)
{
    // "résumé" and "resume" tie in the accentless pass, so only the second pass tells them apart.
    if (const int order = compareForms(foldedForm(a, false), foldedForm(b, false)); order != 0)
        return order;
    return compareForms(foldedForm(a, true), foldedForm(b, true));
}

} // namespace kestrova::app
