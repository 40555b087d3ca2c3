/*
 * Hands out one never-freed OwnedThreads; a static guard's destructor at exit asks its threads to
 * stop, then joins them.
 */
#include "kestrova_base/threads/process_threads.h"

namespace kestrova::base {

OwnedThreads& processThreads()
{
    static OwnedThreads* threads = new OwnedThreads;
    static struct JoinAtExit {
        ~JoinAtExit()
        {
            threads->requestStop();
            threads->joinAll();
        }
    } joinAtExit;
    return *threads;
}

} // namespace kestrova::base
