#include "platform/processorCount.h"

#include <QThread>

#include <algorithm>
#include <sched.h>

int processorCount()
{
    int n = std::max(QThread::idealThreadCount(), 1);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A machine with more processors than a cpu_set_t holds fails here and
    // keeps the online count.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int bound = CPU_COUNT(&allowed);
        if (bound >= 1)
            n = std::min(n, bound);
    }
    return n;
}
