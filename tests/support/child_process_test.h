// A fixture for tests that start processes: none may outlive the test.
#pragma once

#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

namespace kestrova::test {

class ChildProcessTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(childProcesses(), std::vector<int>{}) << "a child process was left behind"; }
};

} // namespace kestrova::test
