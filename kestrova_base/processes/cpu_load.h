// How busy the processors this process may run on are, read from the kernel.
#pragma once

#include <optional>

namespace kestrova::base {

struct CpuLoad {
    int allowedCores = 1; // this process's affinity mask
    int onlineCores = 1;
    double loadAverage = 0; // the kernel's one-minute average
    int runnable = 0;       // tasks running or waiting for a core at this moment, the caller included

    // Cores neither the last minute's nor this moment's other work keeps busy, within the mask.
    double idleCores() const;
};

// Absent when /proc/loadavg cannot be read.
std::optional<CpuLoad> readCpuLoad();

} // namespace kestrova::base
