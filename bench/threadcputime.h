#ifndef THREADCPUTIME_H
#define THREADCPUTIME_H

#include <ctime>

// CPU time the calling thread has used so far, in seconds.
inline double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

#endif // THREADCPUTIME_H
