// Counting gates that bound intake work (open handoff connections, URL validations) and
// the lease that returns a validation slot exactly once. Any thread; never blocks beyond
// the short locks, a full gate refuses at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace kestrova::handoff {

class IntakeWorkCapacityGate {
public:
    explicit IntakeWorkCapacityGate(std::int64_t limit); // limit ≥ 1

    bool tryAcquire();
    // Only a holder of a slot calls it.
    void release();

    std::int64_t limit() const { return m_limit; }
    std::int64_t active() const;

private:
    const std::int64_t m_limit;
    mutable std::mutex m_lock;
    std::int64_t m_active = 0;
};

// One taken slot; released explicitly or when destroyed, never twice.
class IntakeWorkCapacityLease {
public:
    explicit IntakeWorkCapacityLease(std::shared_ptr<IntakeWorkCapacityGate> gate);
    ~IntakeWorkCapacityLease();
    IntakeWorkCapacityLease(const IntakeWorkCapacityLease&) = delete;
    IntakeWorkCapacityLease& operator=(const IntakeWorkCapacityLease&) = delete;

    void release();

private:
    std::shared_ptr<IntakeWorkCapacityGate> m_gate;
    std::mutex m_lock;
    bool m_isReleased = false;
};

enum class IntakeValidationChannel { publicURL, authenticatedHandoff };

class IntakeValidationAdmissionController {
public:
    explicit IntakeValidationAdmissionController(std::int64_t limit); // limit ≥ 1

    // Limit 4, created on first use.
    static IntakeValidationAdmissionController& shared();

    // A lease of the channel's gate, or nothing when it is full.
    std::unique_ptr<IntakeWorkCapacityLease> lease(IntakeValidationChannel channel);

    const IntakeWorkCapacityGate& gate(IntakeValidationChannel channel) const;

private:
    std::shared_ptr<IntakeWorkCapacityGate> m_publicURLGate;
    std::shared_ptr<IntakeWorkCapacityGate> m_authenticatedHandoffGate;
};

} // namespace kestrova::handoff
