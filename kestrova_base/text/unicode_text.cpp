/*
 * Wraps utf8proc for decoding UTF-8 into code points and encoding them back, for general-category
 * tests, trimming, grapheme segmentation, normalization and lower-casing. The private next()
 * helper is the one decoder shared by decode, decodeLossy and trimHorizontalWhitespace. The
 * grapheme and case functions work on code-point vectors that the caller has already decoded.
 */
#include "kestrova_base/text/unicode_text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace kestrova::base::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point at the front of text: its value and length, or length 0 when invalid.
std::pair<char32_t, std::size_t> next(std::string_view text)
{
    utf8proc_int32_t codePoint = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
    // utf8proc_iterate reports invalid input as a negative length or code point. Both are folded
    // into length 0, which callers test for.
    if (length <= 0 || codePoint < 0)
        return {0, 0};
    return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length)};
}

} // namespace

std::optional<std::vector<char32_t>> decode(std::string_view text)
{
    std::vector<char32_t> result;
    while (!text.empty()) {
        auto [c, length] = next(text);
        // A single invalid sequence anywhere makes the whole decode fail, not just that part.
        if (length == 0)
            return std::nullopt;
        result.push_back(c);
        text.remove_prefix(length);
    }
    return result;
}

std::optional<std::vector<char32_t>> canonicalDecomposition(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto length = static_cast<utf8proc_ssize_t>(text.size());
    constexpr auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);
    // The first call passes no buffer and only measures how many code points the decomposition
    // needs. The second call fills a buffer of exactly that size.
    auto needed = utf8proc_decompose(bytes, length, nullptr, 0, options);
    if (needed < 0)
        return std::nullopt;
    std::vector<utf8proc_int32_t> buffer(static_cast<std::size_t>(needed));
    needed = utf8proc_decompose(bytes, length, buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()), options);
    // A count that differs from the measured size means the two passes disagreed, so no partial
    // result is returned.
    if (needed < 0 || static_cast<std::size_t>(needed) != buffer.size())
        return std::nullopt;
    return std::vector<char32_t>(buffer.begin(), buffer.end());
}

std::vector<char32_t> decodeLossy(std::string_view text)
{
    std::vector<char32_t> result;
    while (!text.empty()) {
        auto [c, length] = next(text);
        result.push_back(length == 0 ? kReplacement : c);
        // Invalid input advances one byte at a time, so each bad byte gets its own U+FFFD. A
        // truncated "\xE2\x82" yields two replacements, where decodeUtf8Lossy yields one.
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return result;
}

std::string encode(const std::vector<char32_t>& codePoints)
{
    std::string text;
    for (char32_t c : codePoints) {
        // Four bytes is the longest UTF-8 sequence for a single code point.
        utf8proc_uint8_t buffer[4];
        auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return text;
}

bool isHorizontalWhitespace(char32_t c)
{
    // TAB is in category Cc rather than Zs, so it is matched explicitly.
    return c == U'\t' || utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

bool isNewline(char32_t c)
{
    // The range 0x0A–0x0D covers LF, VT, FF and CR.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControl(char32_t c)
{
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

std::string canonicalComposition(std::string_view text)
{
    utf8proc_uint8_t* composed = nullptr;
    auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                               static_cast<utf8proc_ssize_t>(text.size()), &composed,
                               static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // utf8proc_map allocates its result with malloc. The unique_ptr frees it on every return path,
    // including the fallback.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(composed, &std::free);
    // On a utf8proc error the input is returned as it came in.
    if (length < 0 || !composed)
        return std::string(text);
    return std::string(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
}

bool isLetter(char32_t c)
{
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
        return true;
    default:
        return false;
    }
}

bool isNumber(char32_t c)
{
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

bool isMark(char32_t c)
{
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
        return true;
    default:
        return false;
    }
}

std::string_view trimHorizontalWhitespace(std::string_view text)
{
    // Find the byte range between the first and the last code point that is not whitespace.
    std::size_t start = std::string_view::npos;
    std::size_t end = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto [c, length] = next(text.substr(offset));
        // An invalid byte counts as text and is stepped over singly, so it stops the trim and
        // keeps any spaces on its inner side.
        bool blank = length != 0 && isHorizontalWhitespace(c);
        std::size_t step = length == 0 ? 1 : length;
        if (!blank) {
            if (start == std::string_view::npos)
                start = offset;
            // The end moves to just past each non-blank code point, so it finishes right after the
            // last one.
            end = offset + step;
        }
        offset += step;
    }
    // Text that is empty or entirely blank yields an empty view at its start.
    if (start == std::string_view::npos)
        return text.substr(0, 0);
    return text.substr(start, end - start);
}

std::vector<std::size_t> graphemeEnds(const std::vector<char32_t>& codePoints)
{
    std::vector<std::size_t> ends;
    // The state carries context between pairs, such as regional-indicator counts and emoji
    // joiners, so the same sequence must be fed in order from the start.
    utf8proc_int32_t state = 0;
    for (std::size_t i = 1; i <= codePoints.size(); ++i) {
        // The final index is always pushed, so a non-empty input ends with codePoints.size(). An
        // empty input gives no ends and a count of 0. For example, {'a', U+0301, 'b'} gives ends
        // {2, 3}.
        if (i == codePoints.size()
            || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(codePoints[i - 1]),
                                                static_cast<utf8proc_int32_t>(codePoints[i]), &state))
            ends.push_back(i);
    }
    return ends;
}

std::size_t graphemeCount(const std::vector<char32_t>& codePoints)
{
    return graphemeEnds(codePoints).size();
}

std::vector<char32_t> firstGraphemes(const std::vector<char32_t>& codePoints, std::size_t count)
{
    const auto ends = graphemeEnds(codePoints);
    // A count of 0 gives nothing, and a count at or above the number of clusters gives everything.
    // Otherwise the result stops at the count-th end: with ends {2, 3} and a count of 1, it keeps
    // the first 2 code points.
    const std::size_t end = count == 0 ? 0 : ends.size() <= count ? codePoints.size() : ends[count - 1];
    return std::vector<char32_t>(codePoints.begin(), codePoints.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<char32_t> lowercased(const std::vector<char32_t>& codePoints)
{
    std::vector<char32_t> result;
    result.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        // utf8proc_tolower maps each code point to exactly one, so U+0130 is expanded here to keep
        // its dot as U+0307.
        if (c == 0x0130) {
            result.push_back(U'i');
            result.push_back(0x0307);
            continue;
        }
        // Every other code point uses the one-to-one mapping, so the result grows by one element
        // for each U+0130.
        result.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return result;
}

} // namespace kestrova::base::unicode
