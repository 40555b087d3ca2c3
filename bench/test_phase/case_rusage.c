// Preloaded into ctest and everything it starts, appends one line per process that exits through
// exit(): pid, parent, start and end (seconds since the epoch), the process's own user and
// system CPU, minor and major faults, peak RSS (KiB), voluntary and involuntary switches, then
// the user and system CPU and faults of the children it waited for, then its argv. A ctest case's
// own process line thus carries the whole case (its waited-for children included).
//
//   gcc -O2 -shared -fPIC -o case_rusage.so case_rusage.c
//   RUSAGE_LOG=/var/tmp/run.log LD_PRELOAD=$PWD/case_rusage.so ctest ...
//
// Put the .so and the log where every case can reach them (not under a /tmp that a case may
// replace), the log writable by all. Address-sanitizer binaries refuse a preload ahead of
// their runtime: those cases fail under it.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static struct timespec started;

__attribute__((constructor)) static void caseRusageStart(void)
{
    clock_gettime(CLOCK_REALTIME, &started);
}

static double seconds(struct timeval t)
{
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

__attribute__((destructor)) static void caseRusageEnd(void)
{
    const char* path = getenv("RUSAGE_LOG");
    if (!path)
        return;
    struct timespec ended;
    clock_gettime(CLOCK_REALTIME, &ended);
    struct rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    char args[3000];
    size_t length = 0;
    int in = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        ssize_t n = read(in, args, sizeof args - 1);
        length = n > 0 ? (size_t)n : 0;
        close(in);
    }
    for (size_t i = 0; i < length; ++i)
        if (args[i] == '\0' || args[i] == '\n' || args[i] == '\t')
            args[i] = ' ';
    args[length] = '\0';
    char line[4096];
    int size = snprintf(line, sizeof line, "%d\t%d\t%.3f\t%.3f\t%.3f\t%.3f\t%ld\t%ld\t%ld\t%ld\t%ld\t%.3f\t%.3f\t%ld\t%ld\t%s\n",
                        getpid(), getppid(), (double)started.tv_sec + (double)started.tv_nsec / 1e9,
                        (double)ended.tv_sec + (double)ended.tv_nsec / 1e9, seconds(self.ru_utime),
                        seconds(self.ru_stime), self.ru_minflt, self.ru_majflt, self.ru_maxrss, self.ru_nvcsw,
                        self.ru_nivcsw, seconds(children.ru_utime), seconds(children.ru_stime), children.ru_minflt,
                        children.ru_majflt, args);
    if (size < 0)
        return;
    if ((size_t)size >= sizeof line)
        size = sizeof line - 1;
    // One write to an O_APPEND file: lines of processes ending together never interleave.
    int out = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out >= 0) {
        ssize_t written = write(out, line, (size_t)size);
        (void)written;
        close(out);
    }
}
