#include "platform/testPause.h"

#include "platform/debugLog.h"
#include "platform/endSignals.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QFile>

#include <chrono>
#include <thread>

namespace {

// How long a pause waits at most: a test that never ends the run does not
// leave it behind for ever.
constexpr auto TEST_PAUSE_LIMIT = std::chrono::minutes(10);

} // namespace

void testPauseAt(const char *point)
{
    static const QByteArray spec =
        qEnvironmentVariableIsEmpty("LUMIDRA_TEST_MODE") ? QByteArray() : qgetenv("LUMIDRA_TEST_PAUSE");
    if (spec.isEmpty())
        return;
    const int colon = spec.indexOf(':');
    if (colon <= 0 || spec.left(colon) != point)
        return;
    const QString marker = QFile::decodeName(spec.mid(colon + 1));
    debugLog("%s: held at '%s' until the program is asked to end\n", "testPauseAt", point);
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.close();
    const auto until = std::chrono::steady_clock::now() + TEST_PAUSE_LIMIT;
    // On the GUI thread the pause waits as a wait for exiftool does: the
    // window's events go on (user input aside), and the signal is acted on
    // from inside the wait before the pause ends.
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (std::chrono::steady_clock::now() < until) {
        if (gui ? endSignalTaken() : endSignalReceived() != 0)
            break;
        if (gui)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
