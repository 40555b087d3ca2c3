/*
 * Tests canonicalComposition, which joins decomposed sequences into their composed form and
 * returns text that is not valid UTF-8 unchanged. It also tests isLetter, isNumber and isMark,
 * which each cover every subcategory of their general category.
 */
#include "kestrova_base/text/unicode_text.h"

#include <gtest/gtest.h>

namespace kestrova::base::unicode {
namespace {

TEST(UnicodeText, CanonicalCompositionJoinsDecomposedLettersAndKeepsInvalidBytes)
{
    struct Case {
        const char* name;
        std::string text;
        std::string composed;
    };
    // When the input holds an invalid byte, even its valid decomposed prefix stays uncomposed: the
    // whole text comes back as it was. The diaeresis joins the "a" before it and leaves "x" alone.
    const Case cases[] = {
        {"e + combining acute", "e\xCC\x81", "\xC3\xA9"},
        {"already composed", "\xC3\xA9", "\xC3\xA9"},
        {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},
        {"mark composes with its own base only", "a\xCC\x88x", "\xC3\xA4x"},
        {"not UTF-8 comes back unchanged", "e\xCC\x81\xFF", "e\xCC\x81\xFF"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalComposition(c.text), c.composed);
    }
}

TEST(UnicodeText, LettersNumbersAndMarksByGeneralCategory)
{
    struct Case {
        char32_t c;
        bool letter;
        bool number;
        bool mark;
    };
    // Letters span title case, modifier and other letters; numbers span decimal, letter and other
    // numbers; marks span all three mark kinds. A hyphen, a space and a no-break space are none of
    // these.
    const Case cases[] = {
        {U'a', true, false, false},      {U'\u01C5', true, false, false}, // title case
        {U'\u02B0', true, false, false}, {U'\u4E2D', true, false, false}, // modifier, other
        {U'7', false, true, false},      {U'\u2163', false, true, false}, // Nl: Roman numeral four
        {U'\u00BD', false, true, false}, {U'\u0661', false, true, false}, // No, Arabic-Indic one
        {U'\u0301', false, false, true}, {U'\u0903', false, false, true}, // Mn, Mc
        {U'\u20DD', false, false, true}, // Me
        {U'-', false, false, false},     {U' ', false, false, false},     {U'\u00A0', false, false, false},
    };
    for (const auto& c : cases) {
        // The cast makes the trace show the code point as a number.
        SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(isLetter(c.c), c.letter);
        EXPECT_EQ(isNumber(c.c), c.number);
        EXPECT_EQ(isMark(c.c), c.mark);
    }
}

} // namespace
} // namespace kestrova::base::unicode
