/*
 * Estimates how many cores are free for this process from /proc/loadavg, the online core count and
 * the affinity mask. readCpuLoad fills a CpuLoad, and idleCores combines its fields.
 */
#include "kestrova_base/processes/cpu_load.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kestrova::base {

double CpuLoad::idleCores() const
{
    // The average lags a load that just started; the moment's count catches it.
    const double busy = std::max(loadAverage, double(runnable - 1));
    // For 8 online and 4 allowed cores, a load of 2.5 and 6 runnable: busy = max(2.5, 5) = 5, and
    // min(4, 8 − 5) = 3.
    return std::min(double(allowedCores), double(onlineCores) - busy);
}

std::optional<CpuLoad> readCpuLoad()
{
    auto fd = openAt(AT_FDCWD, "/proc/loadavg", O_RDONLY);
    if (!fd)
        return std::nullopt;
    char text[128] = {};
    // One byte is left unread, so the zeroed buffer stays terminated for sscanf.
    auto got = readFd(fd->get(), text, sizeof text - 1);
    if (!got)
        return std::nullopt;
    CpuLoad load;
    int total = 0;
    // Takes the first average and the running/total counts, skipping the other two averages.
    if (std::sscanf(text, "%lf %*f %*f %d/%d", &load.loadAverage, &load.runnable, &total) != 3)
        return std::nullopt;
    load.onlineCores = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    cpu_set_t mask;
    CPU_ZERO(&mask);
    load.allowedCores = ::sched_getaffinity(0, sizeof mask, &mask) == 0 ? std::max(1, CPU_COUNT(&mask))
                                                                        : load.onlineCores;
    return load;
}

} // namespace kestrova::base
