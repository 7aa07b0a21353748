#include "platform/endSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler: plain descriptors written once before it is installed.
int endSignalPipe[2] = {-1, -1};
// A lock-free atomic may be written in a signal handler.
std::atomic<int> firstEndSignal {0};
std::atomic<bool> endSignalHandedOver {false};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

// Only async-signal-safe calls: an atomic store, write(), sigaction().
void onEndSignal(int sig)
{
    const int savedErrno = errno;
    int expected = 0;
    firstEndSignal.compare_exchange_strong(expected, sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The pipe does not block: a full one already tells the GUI thread.
    ssize_t written = ::write(endSignalPipe[1], &byte, 1);
    (void)written;
    // From now on each of the signals ends the program at once.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : END_SIGNALS)
        sigaction(s, &dfl, nullptr);
    errno = savedErrno;
}

} // namespace

bool installEndSignalHandlers()
{
    if (endSignalPipe[0] >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    endSignalPipe[0] = fds[0];
    endSignalPipe[1] = fds[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // The handler is short: the others wait for it rather than run into it.
    for (int s : END_SIGNALS)
        sigaddset(&action.sa_mask, s);
    // Interrupted system calls go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    for (int s : END_SIGNALS)
        sigaction(s, &action, nullptr);
    return true;
}

int endSignalDescriptor()
{
    return endSignalPipe[0];
}

int takeEndSignal()
{
    if (endSignalPipe[0] < 0)
        return 0;
    unsigned char bytes[16];
    while (::read(endSignalPipe[0], bytes, sizeof(bytes)) > 0) {
    }
    const int sig = firstEndSignal.load();
    if (sig)
        endSignalHandedOver = true;
    return sig;
}

bool endSignalTaken()
{
    return endSignalHandedOver.load();
}

int endSignalReceived()
{
    return firstEndSignal.load();
}

int endSignalExitCode(int sig)
{
    return 128 + sig;
}

QString endSignalName(int sig)
{
    switch (sig) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal %1").arg(sig);
    }
}
