// The Qt-free name order agrees with the collator the interface sorts with elsewhere, set the way
// the file manager sorts: numbers by value, case ignored.
#include "Kestrova/finder/core/natural_name_order.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrova::test {
namespace {

// Every ordered pair of names, a name against itself included, must come out on the same side as
// the collator, so ties, symmetry and order are all covered.
TEST(NaturalNameOrder, AgreesWithTheNumericCaseBlindCollator)
{
    // Mixes fractions and accented letters, a separator of each punctuation kind between two
    // letters, digits inside words, versions and case pairs, where a plain byte compare would
    // disagree with the collator.
    const std::vector<std::string> names{
        "Convert to MP4 (AV1)", "Convert to GIF (full size)", "Convert to GIF (\u2153 size)",
        "Convert to MP4 (H.264, \u00BD size)", "Convert to MP4 (H.264 hardware)", "Convert to MP4 (H.264)",
        "Transcribe", "Convert to WebM (VP9)", "Action 10", "Action 9", "action 1", "com.kestrova.app.action.x",
        "a b", "a_b", "a-b", "a,b", "a;b", "a:b", "a!b", "a?b", "a.b", "a'b", "a(b", "a)b", "a[b", "a]b",
        "a{b", "a}b", "a@b", "a*b", "a/b", "a&b", "a#b", "a%b", "a+b", "a<b", "a=b", "a>b", "a|b", "a~b", "a$b",
        "a0", "a1b", "ab", "aB", "R\u00E9sum\u00E9", "resume", "resumes", "\u00C9t\u00E9", "Zebra", "v1.9", "v1.10"};
    // Fixed to US English, so the expected order does not change with the test machine's locale.
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (const auto& a : names) {
        for (const auto& b : names) {
            const int expected = collator.compare(QString::fromStdString(a), QString::fromStdString(b));
            const int actual = app::compareNaturally(a, b);
            // Only the sign is compared, because either comparison may return any negative or
            // positive magnitude.
            EXPECT_EQ(actual < 0, expected < 0) << a << " | " << b;
            EXPECT_EQ(actual > 0, expected > 0) << a << " | " << b;
        }
    }
}

} // namespace
} // namespace kestrova::test
