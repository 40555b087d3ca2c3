/*
 * Draws 200 UUIDs and checks that each has the 36-character upper-case form, the version digit 4
 * at index 14 and a variant digit of 8, 9, A or B at index 19, and that all are distinct. It also
 * checks that randomHex returns the length asked for, odd lengths included.
 */
#include "kestrova_base/files/random_id.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrova::base {
namespace {

TEST(RandomId, UuidHasVersionFourUpperCaseForm)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = makeUuidV4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
        for (char c : id)
            EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(randomHex(8).size(), 8u);
    EXPECT_EQ(randomHex(7).size(), 7u);
}

} // namespace
} // namespace kestrova::base
