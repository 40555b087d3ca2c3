/*
 * Tests intake admission limits. A controller gives each channel its own gate with the given
 * capacity. A lease holds one slot until it is released or destroyed. A bare gate refuses
 * acquisition once it is full and admits again after a release.
 */
#include "intake_handoff/intake_capacity.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::handoff {
namespace {

using Channel = IntakeValidationChannel;

TEST(IntakeCapacity, ChannelsHaveSeparateGates)
{
    IntakeValidationAdmissionController controller(4);
    std::vector<std::unique_ptr<IntakeWorkCapacityLease>> handoffs;
    for (int i = 0; i < 4; ++i)
        handoffs.push_back(controller.lease(Channel::authenticatedHandoff));
    for (const auto& lease : handoffs)
        ASSERT_TRUE(lease);
    // The fifth handoff lease fails, yet the public channel below still admits four, so filling
    // one channel takes no slots from the other.
    EXPECT_FALSE(controller.lease(Channel::authenticatedHandoff));
    std::vector<std::unique_ptr<IntakeWorkCapacityLease>> publics;
    for (int i = 0; i < 4; ++i)
        publics.push_back(controller.lease(Channel::publicURL));
    for (const auto& lease : publics)
        EXPECT_TRUE(lease);
    EXPECT_FALSE(controller.lease(Channel::publicURL));
}

TEST(IntakeCapacity, ALeaseReturnsItsSlotExactlyOnce)
{
    IntakeValidationAdmissionController controller(2);
    const auto& gate = controller.gate(Channel::authenticatedHandoff);
    auto first = controller.lease(Channel::authenticatedHandoff);
    auto second = controller.lease(Channel::authenticatedHandoff);
    EXPECT_EQ(gate.active(), 2);
    // Releasing twice frees only one slot, and destroying a lease that was already released frees
    // nothing more, so each lease gives back its slot exactly once.
    first->release();
    first->release();
    EXPECT_EQ(gate.active(), 1);
    first.reset(); // released before: not counted again
    EXPECT_EQ(gate.active(), 1);
    second.reset(); // dropped without release
    EXPECT_EQ(gate.active(), 0);
}

TEST(IntakeCapacity, TheNinthConnectionFindsTheGateFull)
{
    IntakeWorkCapacityGate gate(8);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(gate.tryAcquire());
    EXPECT_FALSE(gate.tryAcquire());
    // Releasing one slot of a full gate lets the next acquire succeed again.
    gate.release();
    EXPECT_TRUE(gate.tryAcquire());
}

} // namespace
} // namespace kestrova::handoff
