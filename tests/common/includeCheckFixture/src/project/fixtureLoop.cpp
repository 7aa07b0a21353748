// A parallel loop of its own and a pool task outside the task runner: the
// threading check reports both.
#pragma omp parallel for
for (int i = 0; i < 4; ++i) {
}
auto running = QtConcurrent::run([] { return 1; });
// A worker on a thread of its own, outside the job helper: reported too.
QThread *thread = new QThread;
worker->moveToThread(thread);
