// The real services behind the sheet: Avahi on the system bus for finding and resolving
// computers, GVfs for mounting, the sheet's own sign-in for GVfs's questions.
#pragma once

#include "Kestrova/queue/remote/remote_computer_view_model.h"

namespace kestrova::app {

// GUI thread. The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, when set.
RemoteComputerViewModel::Services systemRemoteServices(std::shared_ptr<MainExecutor> executor,
                                                       std::shared_ptr<base::OwnedThreads> threads);

} // namespace kestrova::app
