// The owner of threads that serve the whole process rather than one object: the timer loop,
// closes that take long, loads that outlast their watchdog. It lasts until exit, which asks
// each of them to stop and waits for them.
#pragma once

#include "kestrova_base/threads/owned_thread.h"

namespace kestrova::base {

// NOTE: the owner itself is never destroyed, so a thread started from another static's
// destructor still finds it; exit joins the threads once the statics made after the first
// call are gone. Bodies that take a std::stop_token are asked to stop first.
OwnedThreads& processThreads();

} // namespace kestrova::base
