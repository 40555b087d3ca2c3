/*
 * Checks and repairs UTF-8 with a local byte-range validator, validSequenceAt, which both
 * decodeUtf8Lossy and isValidUtf8 drive in a loop. Trimming instead uses utf8proc to step over
 * whole code points from each end, with one shared whitespace test.
 */
#include "kestrova_base/text/utf8_text.h"

#include <utf8proc.h>

namespace kestrova::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `i`, or 0 with `bad` set to the bytes to replace.
std::size_t validSequenceAt(std::string_view s, std::size_t i, std::size_t& bad)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    std::size_t length = 0;
    // The low and high bounds apply only to the second byte. E0 and F0 raise the low bound to
    // reject overlong forms, ED caps at 9F to reject surrogates, and F4 caps at 8F to stay within
    // U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        // C0, C1, F5–FF and stray continuation bytes are each replaced on their own.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            // Setting bad to k covers the lead byte and the k−1 continuation bytes that were
            // valid. The failing byte is examined again as a new start, so "\xE2\x82A" becomes one
            // U+FFFD followed by "A".
            bad = k;
            return 0;
        }
        unsigned char c = byte(i + k);
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            bad = k;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string decodeUtf8Lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = validSequenceAt(bytes, i, bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            // Bad is always at least 1, so the loop always advances.
            i += bad;
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = validSequenceAt(bytes, i, bad);
        if (!n)
            return false;
        i += n;
    }
    return true;
}

bool isWhitespaceOrNewline(char32_t cp)
{
    // 9–13 are TAB, LF, VT, FF and CR. NEL (0x85) is a control character outside the Z categories,
    // so it is listed here too.
    if ((cp >= 9 && cp <= 13) || cp == 0x85)
        return true;
    if (cp < 0x80)
        return cp == ' ';
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text)
{
    // Front: step forward over whole characters.
    std::size_t start = 0;
    while (start < text.size()) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start),
                                  static_cast<utf8proc_ssize_t>(text.size() - start), &cp);
        // An invalid sequence stops the front trim, just as a non-blank character does.
        if (n <= 0 || !isWhitespaceOrNewline(static_cast<char32_t>(cp)))
            break;
        start += static_cast<std::size_t>(n);
    }
    // Back: find each last character's first byte.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t first = end - 1;
        // Walks back over continuation bytes to the character's lead byte, never crossing the
        // trimmed front.
        while (first > start && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80)
            --first;
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + first),
                                  static_cast<utf8proc_ssize_t>(end - first), &cp);
        if (n <= 0 || !isWhitespaceOrNewline(static_cast<char32_t>(cp)))
            break;
        end = first;
    }
    return text.substr(start, end - start);
}

} // namespace kestrova::base
