#include "platform/keepAwake.h"

#include "platform/debugLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <unistd.h>

namespace {

QMutex lockMutex;
int heldDescriptor = -1;

// A bus that is there but does not answer must not hold the run up.
constexpr int LOGIND_TIMEOUT_MS = 3000;

int takeInhibitor()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        debugLog("%s: no system bus (%s)\n", "keepSystemAwake", bus.lastError().message().toLocal8Bit().constData());
        return -1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QStringLiteral("sleep:idle") << QStringLiteral("Lumidra")
         << QStringLiteral("Batch processing is running") << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, LOGIND_TIMEOUT_MS);
    if (!reply.isValid() || !reply.value().isValid()) {
        debugLog("%s: logind refused or is absent (%s)\n", "keepSystemAwake",
                 reply.error().message().toLocal8Bit().constData());
        return -1;
    }
    // The reply's descriptor closes with the reply: the lock lives on in a
    // copy of our own, closed on exec so that no child process keeps it.
    return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

} // namespace

bool keepSystemAwake(bool on)
{
    QMutexLocker lock(&lockMutex);
    if (!on) {
        if (heldDescriptor >= 0) {
            ::close(heldDescriptor);
            heldDescriptor = -1;
            debugLog("%s: released\n", "keepSystemAwake");
        }
        return false;
    }
    if (heldDescriptor < 0) {
        heldDescriptor = takeInhibitor();
        if (heldDescriptor >= 0)
            debugLog("%s: held (descriptor %d)\n", "keepSystemAwake", heldDescriptor);
    }
    return heldDescriptor >= 0;
}

bool keepSystemAwakeHeld()
{
    QMutexLocker lock(&lockMutex);
    return heldDescriptor >= 0;
}
