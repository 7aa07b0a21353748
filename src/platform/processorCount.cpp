#include "platform/processorCount.h"

#include <QThread>

#include <algorithm>
#include <sched.h>

int processorCount()
{
    // The online count comes from a file the system writes (read afresh at
    // every call, several times per preview pass): taken once. The binding
    // below is asked every time, since it can change while the program runs.
    static const int online = std::max(QThread::idealThreadCount(), 1);
    int n = online;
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
