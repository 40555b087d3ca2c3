/*
 * Each gate counts active slots under its own mutex and refuses once the count reaches its limit.
 * A lease holds a shared pointer to the gate it came from and gives its slot back only once. The
 * admission controller keeps a separate gate per channel, both with the same limit, so public URL
 * work cannot use up authenticated handoff slots, and the reverse holds too.
 */
#include "intake_handoff/intake_capacity.h"

#include <cassert>

namespace kestrova::handoff {

IntakeWorkCapacityGate::IntakeWorkCapacityGate(std::int64_t limit) : m_limit(limit)
{
    assert(limit >= 1);
}

bool IntakeWorkCapacityGate::tryAcquire()
{
    std::lock_guard lock(m_lock);
    // With limit 4 and four slots held, a fifth call returns false at once; nothing waits.
    if (m_active >= m_limit)
        return false;
    ++m_active;
    return true;
}

void IntakeWorkCapacityGate::release()
{
    std::lock_guard lock(m_lock);
    assert(m_active >= 1);
    --m_active;
}

std::int64_t IntakeWorkCapacityGate::active() const
{
    std::lock_guard lock(m_lock);
    return m_active;
}

IntakeWorkCapacityLease::IntakeWorkCapacityLease(std::shared_ptr<IntakeWorkCapacityGate> gate)
    : m_gate(std::move(gate))
{
}

IntakeWorkCapacityLease::~IntakeWorkCapacityLease()
{
    release();
}

void IntakeWorkCapacityLease::release()
{
    {
        std::lock_guard lock(m_lock);
        // The flag means an explicit release followed by destruction returns only one slot.
        if (m_isReleased)
            return;
        m_isReleased = true;
    }
    // NOTE: the two locks are never held together.
    m_gate->release();
}

IntakeValidationAdmissionController::IntakeValidationAdmissionController(std::int64_t limit)
    : m_publicURLGate(std::make_shared<IntakeWorkCapacityGate>(limit)),
      m_authenticatedHandoffGate(std::make_shared<IntakeWorkCapacityGate>(limit))
{
}

IntakeValidationAdmissionController& IntakeValidationAdmissionController::shared()
{
    static IntakeValidationAdmissionController controller(4);
    return controller;
}

std::unique_ptr<IntakeWorkCapacityLease> IntakeValidationAdmissionController::lease(IntakeValidationChannel channel)
{
    const auto& gate = channel == IntakeValidationChannel::publicURL ? m_publicURLGate : m_authenticatedHandoffGate;
    if (!gate->tryAcquire())
        return nullptr;
    // The lease shares ownership of the gate, so the gate stays alive for as long as the lease
    // does, even if the controller is destroyed first.
    return std::make_unique<IntakeWorkCapacityLease>(gate);
}

const IntakeWorkCapacityGate& IntakeValidationAdmissionController::gate(IntakeValidationChannel channel) const
{
    return channel == IntakeValidationChannel::publicURL ? *m_publicURLGate : *m_authenticatedHandoffGate;
}

} // namespace kestrova::handoff
