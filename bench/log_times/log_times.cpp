// Preloaded into the program (LD_PRELOAD): every write of a line to the
// debug log ("..._debug_log.txt", appended with fwrite) is copied, with the
// milliseconds since this library was loaded, into the file LOG_TIMES_OUT
// names. The library is loaded before the program's own code runs and is the
// last to be unloaded, so its first and last lines ("[start]", "[end]")
// bracket the program's own time; a program that ends with _Exit has no
// "[end]". Costs about a microsecond a line; nothing else is touched.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using fwrite_t = size_t (*)(const void *, size_t, size_t, FILE *);

fwrite_t realFwrite = nullptr;
int outFd = -1;
timespec started;
pthread_mutex_t lineLock = PTHREAD_MUTEX_INITIALIZER;

double elapsedMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - started.tv_sec) * 1e3 + double(now.tv_nsec - started.tv_nsec) / 1e6;
}

void stamp(const char *text, size_t length)
{
    if (outFd < 0)
        return;
    char line[320];
    const size_t shown = length < 240 ? length : 240;
    const int head = std::snprintf(line, sizeof line, "%9.1f ", elapsedMs());
    size_t n = size_t(head);
    for (size_t i = 0; i < shown && n < sizeof line - 2; ++i)
        line[n++] = text[i] == '\n' ? ' ' : text[i];
    line[n++] = '\n';
    pthread_mutex_lock(&lineLock);
    const ssize_t written = write(outFd, line, n);
    (void)written;
    pthread_mutex_unlock(&lineLock);
}

bool isDebugLog(int fd)
{
    // The log is opened for each line: a descriptor is looked up each time.
    if (fd < 0)
        return false;
    char link[64], path[1024];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = 0;
    return std::strstr(path, "debug_log") != nullptr;
}

__attribute__((constructor)) void loaded()
{
    clock_gettime(CLOCK_MONOTONIC, &started);
    // The program's own children (exiftool, dcraw) run without it.
    unsetenv("LD_PRELOAD");
    realFwrite = reinterpret_cast<fwrite_t>(dlsym(RTLD_NEXT, "fwrite"));
    if (const char *out = std::getenv("LOG_TIMES_OUT"))
        outFd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    stamp("[start]", 7);
}

__attribute__((destructor)) void unloaded()
{
    stamp("[end]", 5);
}

} // namespace

extern "C" size_t fwrite(const void *data, size_t size, size_t count, FILE *file)
{
    if (!realFwrite)
        realFwrite = reinterpret_cast<fwrite_t>(dlsym(RTLD_NEXT, "fwrite"));
    if (isDebugLog(fileno(file)))
        stamp(static_cast<const char *>(data), size * count);
    return realFwrite(data, size, count, file);
}
