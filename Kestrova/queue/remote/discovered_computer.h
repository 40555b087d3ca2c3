// A computer offering SMB file sharing as the network announced it, and the rules that turn
// the browser's raw sightings into the list a user picks from. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct DiscoveredComputer {
    std::string name;   // the service instance name, shown to the user
    std::string domain; // normally "local"
    std::uint32_t interfaceIndex = 0; // 0: any interface

    // name, U+0000, domain: the interface is not part of it.
    std::string id() const;
    bool operator==(const DiscoveredComputer&) const = default;
};

// One announcement of a service on one interface, as the browser reports it.
struct ServiceSighting {
    std::string name;
    std::string domain;
    std::vector<std::uint32_t> interfaces;
};

// False for an empty name or one holding a control below U+0020 or a bidirectional
// embedding, override or isolate control; invalid UTF-8 is refused too.
bool isSafeServiceName(std::string_view name);

// The sightings as the user's list: unsafe names skipped, one entry per identity (the first),
// sorted by name without regard to case, names comparing equal keeping their order. An entry's
// interface is the single one it was seen on, else 0.
std::vector<DiscoveredComputer> listedComputers(const std::vector<ServiceSighting>& sightings);

} // namespace kestrova::app
