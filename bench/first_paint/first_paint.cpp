// Preloaded into the program (LD_PRELOAD) by bench/window_start.sh: every
// frame a window shows goes through QBackingStore::flush, which this library
// stands in front of. The first flush of a window whose object name does not
// contain FIRST_PAINT_SKIP (the splash) prints the time since FIRST_PAINT_T0
// (nanoseconds since the epoch, taken by the script just before the start)
// to standard error and ends the process: nothing after the first frame is
// measured.

#include <QBackingStore>
#include <QPoint>
#include <QRegion>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

double millisecondsSinceStart()
{
    const char *t0 = std::getenv("FIRST_PAINT_T0");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long double nowNs = (long double)now.tv_sec * 1e9L + now.tv_nsec;
    return t0 ? double((nowNs - std::strtold(t0, nullptr)) / 1e6L) : -1.0;
}

} // namespace

void QBackingStore::flush(const QRegion &region, QWindow *window, const QPoint &offset)
{
    using flush_t = void (*)(QBackingStore *, const QRegion &, QWindow *, const QPoint &);
    static const flush_t real =
        reinterpret_cast<flush_t>(dlsym(RTLD_NEXT, "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint"));
    real(this, region, window, offset);
    QWindow *shown = window ? window : this->window();
    const char *skip = std::getenv("FIRST_PAINT_SKIP");
    const QByteArray name = shown ? shown->objectName().toUtf8() : QByteArray();
    if (skip && *skip && name.contains(skip))
        return;
    std::fprintf(stderr, "first frame: %.1f ms (%s, %dx%d)\n", millisecondsSinceStart(), name.constData(),
                 shown ? shown->width() : 0, shown ? shown->height() : 0);
    std::fflush(stderr);
    _exit(0);
}
