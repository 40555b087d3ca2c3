// The in-memory key store: a key in a field behind a lock.
#include "Kestrova/transcription_core/openrouter/in_memory_openrouter_key_store.h"

namespace kestrova::openrouter {

OpenRouterKeyRead InMemoryOpenRouterKeyStore::read() const
{
    std::lock_guard lock(m_lock);
    // An unreadable store answers unreadable whatever it holds, and an empty or missing value
    // reads as absent.
    if (!m_readable)
        return OpenRouterKeyRead::unreadable();
    if (!m_value || m_value->empty())
        return OpenRouterKeyRead::absent();
    return OpenRouterKeyRead::present(*m_value);
}

bool InMemoryOpenRouterKeyStore::save(const std::string& key)
{
    std::lock_guard lock(m_lock);
    // The result tells whether the key was kept. An unreadable store leaves its value as it was.
    if (m_readable)
        m_value = key;
    return m_readable;
}

bool InMemoryOpenRouterKeyStore::deleteKey()
{
    std::lock_guard lock(m_lock);
    m_value.reset();
    return true;
}

} // namespace kestrova::openrouter
