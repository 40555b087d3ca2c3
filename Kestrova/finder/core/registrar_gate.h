// Lets the registrar's flows (launch repair, Enable All, a switch) run one at a time, in the
// order in which they asked: a first-in first-out ticket lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestrova::app {

// Acquire blocks the calling worker thread (never the GUI thread) until its turn. Every holder
// releases exactly once and never acquires again while holding.
class RegistrarGate {
public:
    static RegistrarGate& shared();

    void acquire();
    void release();

    // The number of callers holding or waiting; for tests that need to see a waiter queued.
    std::uint64_t queued() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
};

// Holds the gate for a scope.
class RegistrarGateHold {
public:
    explicit RegistrarGateHold(RegistrarGate& gate) : m_gate(gate) { m_gate.acquire(); }
    ~RegistrarGateHold() { m_gate.release(); }
    RegistrarGateHold(const RegistrarGateHold&) = delete;
    RegistrarGateHold& operator=(const RegistrarGateHold&) = delete;

private:
    RegistrarGate& m_gate;
};

} // namespace kestrova::app
