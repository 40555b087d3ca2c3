/*
 * acquire draws the next ticket and waits for m_serving to reach it. release advances m_serving
 * and wakes every waiter.
 */
#include "Kestrova/finder/core/registrar_gate.h"

namespace kestrova::app {

RegistrarGate& RegistrarGate::shared()
{
    static RegistrarGate gate;
    return gate;
}

void RegistrarGate::acquire()
{
    std::unique_lock lock(m_mutex);
    const auto ticket = m_nextTicket++;
    m_turn.wait(lock, [&] { return m_serving == ticket; });
}

void RegistrarGate::release()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_serving;
    }
    // notify_all is needed because each waiter waits for its own ticket.
    m_turn.notify_all();
}

std::uint64_t RegistrarGate::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_nextTicket - m_serving;
}

} // namespace kestrova::app
