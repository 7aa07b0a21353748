#include "app/saveTurn.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"

#include <QElapsedTimer>
#include <QLockFile>

#include <algorithm>
#include <climits>
#include <mutex>

namespace {

// How often a wait that can be stopped looks at its flag.
constexpr int STOP_CHECK_MS = 100;

std::mutex waitHookLock;
saveTurn::waitHook_t waitHookInstance;

void tellWaiting(const QString &target)
{
    saveTurn::waitHook_t hook;
    {
        const std::lock_guard<std::mutex> guard(waitHookLock);
        hook = waitHookInstance;
    }
    if (hook)
        hook(target);
}

} // namespace

void saveTurn::setWaitHook(waitHook_t hook)
{
    const std::lock_guard<std::mutex> guard(waitHookLock);
    waitHookInstance = std::move(hook);
}

QString saveTurn::lockPathFor(const QString &target)
{
    // QLockFile takes a turn left by an ended process over through a second
    // lock, "<lock>.rmlock": that name must fit as well.
    constexpr int maxLockBytes = NAME_MAX - int(sizeof(".rmlock") - 1);
    return checkedSaveFile::sideNameWithin(checkedSaveFile::savedFileOf(target), QStringLiteral("~.lock"),
                                           maxLockBytes);
}

saveTurn::saveTurn(const QString &targetPath) : target(targetPath)
{
}

saveTurn::~saveTurn() = default;

bool saveTurn::held() const
{
    return lock && lock->isLocked();
}

void saveTurn::release()
{
    lock.reset();
}

bool saveTurn::take(int waitMs, const char *caller, const std::atomic<bool> *stop)
{
    otherHolds = false;
    if (held())
        return true;
    lock = std::make_unique<QLockFile>(lockPathFor(target));
    // Only a lock whose process has ended is stale: a long save (a large
    // panorama on a slow disk) keeps its turn however long it takes.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return true;
    if (lock->error() != QLockFile::LockFailedError) {
        // No lock file can be made there: the save itself says why.
        lock.reset();
        return true;
    }
    if (waitMs > 0) {
        debugLog("%s: another save of '%s' is under way, waiting for it\n", caller, qUtf8Printable(target));
        tellWaiting(target);
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (stop && stop->load()) {
                lock.reset();
                return false;
            }
            const qint64 left = waitMs - waited.elapsed();
            if (left <= 0)
                break;
            const qint64 slice = stop ? std::min<qint64>(left, STOP_CHECK_MS) : left;
            if (lock->tryLock(int(slice)))
                return true;
            if (lock->error() != QLockFile::LockFailedError) {
                lock.reset();
                return true;
            }
        }
    }
    debugLog("%s: another save of '%s' is under way\n", caller, qUtf8Printable(target));
    lock.reset();
    otherHolds = true;
    return false;
}
