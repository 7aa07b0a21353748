#ifndef PROCESSORCOUNT_H
#define PROCESSORCOUNT_H

// The processors this program may run on: the system's online processors, or
// fewer when the process is bound to some of them (taskset, a container's
// cpuset). Qt 5's QThread::idealThreadCount() counts every online processor,
// so a run bound to two of eight cores would start eight tasks (and their
// scratch memory) for every parallel step. At least 1.
int processorCount();

#endif // PROCESSORCOUNT_H
