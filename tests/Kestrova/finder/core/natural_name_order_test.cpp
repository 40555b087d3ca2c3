// The order Quick Actions are listed in: case and accents only break ties, numbers by value.
#include "Kestrova/finder/core/natural_name_order.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::test {
namespace {

TEST(NaturalNameOrder, ComparesPairs)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"Action 9", "Action 10", -1},
        {"action 1", "Action 9", -1},
        {"File 2", "File 02", 0},
        {"v1.10", "v1.9", 1},
        {"Clip", "clip", 0},
        {"resume", "R\u00E9sum\u00E9", -1},   // the accent breaks the tie
        {"r\u00E9sum\u00E9", "resumes", -1},  // but only once the letters agree
        {"Stra\u00DFe", "STRASSE", 0},
        {"a b", "a_b", -1},
        {"a_b", "a-b", -1},
        {"a-b", "a.b", -1},
        {"a.b", "a1", -1},
        {"a$", "a0", -1},
        {"a9", "aa", -1},
        {"Z", "\u00C9", 1},
        {"GIF (\u2153 size)", "GIF (full size)", -1},
        {"H.264 hardware", "H.264, \u00BD size", -1},
        {"abc", "ab", 1},
        {"", "a", -1},
        {"", "", 0},
        {"a\xFF", "a\xEF\xBF\xBD", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        const auto sign = [](int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; };
        EXPECT_EQ(sign(app::compareNaturally(c.a, c.b)), c.order);
        EXPECT_EQ(sign(app::compareNaturally(c.b, c.a)), -c.order);
    }
}

} // namespace
} // namespace kestrova::test
