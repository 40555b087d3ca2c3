/*
 * Keeps a mutex-guarded list of OwnedThread objects. Adding a thread reaps the finished ones, and
 * destruction joins everything through joinAll.
 */
#include "kestrova_base/threads/owned_thread.h"

namespace kestrova::base {

OwnedThreads::~OwnedThreads()
{
    joinAll();
}

void OwnedThreads::adopt(OwnedThread thread)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_threads, [](const OwnedThread& owned) { return owned.finished(); });
    m_threads.push_back(std::move(thread));
}

void OwnedThreads::requestStop()
{
    std::lock_guard lock(m_mutex);
    for (auto& thread : m_threads)
        thread.requestStop();
}

void OwnedThreads::joinAll()
{
    for (;;) {
        std::vector<OwnedThread> taken;
        {
            std::lock_guard lock(m_mutex);
            // Joining happens outside the lock. The loop repeats because finishing bodies may have
            // started new threads meanwhile, and it ends only when a swap comes back empty.
            taken.swap(m_threads);
        }
        if (taken.empty())
            return;
        for (auto& thread : taken)
            thread.join();
    }
}

std::size_t OwnedThreads::size() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

} // namespace kestrova::base
