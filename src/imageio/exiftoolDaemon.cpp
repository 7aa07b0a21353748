#include "imageio/exiftoolDaemon.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "platform/backgroundTask.h"
#include "platform/childProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCursor>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <sys/resource.h>

namespace {

// A reply's end marker "{ready<N>}" (anything may follow the closing brace).
// Returns the command number, or -1 when the line is not a marker; an
// unnumbered "{ready}" gives 0.
int readyMarkerNumber(const QString &line)
{
    if (!line.startsWith(QLatin1String("{ready")))
        return -1;
    const int close = line.indexOf(QLatin1Char('}'), 6);
    if (close < 0)
        return -1;
    if (close == 6)
        return 0;
    bool ok = false;
    const int n = line.mid(6, close - 6).toInt(&ok);
    return ok ? n : -1;
}

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

exiftoolDaemon::exiftoolDaemon(const QString &program) : requestedProgram(program)
{
    errorReported = false;

    running = start();
    if (!running) {
        debugLog("Error! Failed to start exiftool.\n");
        return;
    }
    // The version query holds the lock until it has its answer; other
    // commands wait for it. The answer is read on a worker thread, so the
    // commands of other threads (the warm-up, the photos' metadata) go as
    // soon as exiftool has answered, however long this thread stays busy
    // (building the window); this thread learns the version from
    // checkExiftoolSlot.
    commandLock.acquire();
    versionPending = true;
    execute(QStringList{QStringLiteral("-ver")}, &versionLines, true, 1, false);
    versionRun = startBackgroundTask([this] { readVersionReply(); });
}

exiftoolDaemon::~exiftoolDaemon()
{
    waitsCancelled = true;
    versionRun.waitForFinished();
    warmUpRun.waitForFinished();
    stop(false);
}

void exiftoolDaemon::readVersionReply()
{
    QElapsedTimer clock;
    clock.start();
    const qint64 patienceMs = qint64(VERSION_POLL_MS) * VERSION_RETRIES;
    bool answered = false;
    bool cancelled = false;
    for (;;) {
        answered = execute(QStringList(), &versionLines, true, 1, false);
        cancelled = waitsCancelled.load() || versionCancelled.load();
        if (answered || cancelled || !process->isRunning() || clock.elapsed() > patienceMs)
            break;
        QThread::msleep(VERSION_SLICE_MS);
    }
    // A program that does not answer takes no further command.
    if (!cancelled && (!answered || versionLines.isEmpty())) {
        running = false;
        if (deadCause.load() == deadCause_t::none)
            deadCause = deadCause_t::noAnswer;
    }
    versionPending = false;
    commandLock.release();
    if (!cancelled)
        QMetaObject::invokeMethod(this, "checkExiftoolSlot", Qt::QueuedConnection);
}

QString exiftoolDaemon::findExecutable()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/exiftool");
    const QFileInfo fi(beside);
    if (fi.isFile() && fi.isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("exiftool"));
}

QString exiftoolDaemon::scratchDir()
{
    QString dir;
    if (optionsInstance)
        dir = optionsInstance->scratchpad.pathCurrent;
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

QStringList exiftoolDaemon::processEnvironment(const QStringList &systemEnvironment,
                                               const QString &scratch)
{
    QString dir = scratch;
    if (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    static const char *const tempNames[] = {"TEMP", "TMP", "TMPDIR"};
    QStringList env;
    for (const QString &entry : systemEnvironment) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        bool isTemp = false;
        for (const char *t : tempNames)
            isTemp = isTemp || name == QLatin1String(t);
        if (!isTemp)
            env << entry;
    }
    if (!dir.isEmpty()) {
        for (const char *t : tempNames)
            env << QLatin1String(t) + QLatin1Char('=') + dir;
    }
    return env;
}

bool exiftoolDaemon::encodeArgument(const QString &arg, QByteArray *line)
{
    if (arg.contains(QLatin1Char('\n')) || arg.contains(QLatin1Char('\r'))
        || arg.contains(QChar(0)))
        return false;
    const QByteArray bytes = arg.toUtf8();
    // exiftool drops leading white space, ignores lines that start with "#"
    // and skips empty lines. Such arguments go as a C-string line ("#[CSTR]"),
    // which exiftool takes literally as long as it holds no escapes.
    const bool plain = !bytes.isEmpty() && !QChar(bytes.at(0)).isSpace() && bytes.at(0) != '#';
    if (plain) {
        *line = bytes;
        return true;
    }
    for (char c : bytes) {
        if (c == '\\' || c == '"' || c == '$' || c == '@')
            return false;
    }
    *line = QByteArrayLiteral("#[CSTR]") + bytes;
    return true;
}

bool exiftoolDaemon::start()
{
    processArgs = QStringList{QStringLiteral("-stay_open"), QStringLiteral("True"),
                              QStringLiteral("-@"), QStringLiteral("-")};
    debugLog("Starting exiftool...\n");
    const QStringList env =
        processEnvironment(QProcessEnvironment::systemEnvironment().toStringList(), scratchDir());
    // Other threads (the warm-up, the photos' metadata) use the process under
    // the command lock: a command still running finishes before the process
    // it talks to is replaced.
    commandLock.acquire();
    process.reset(new childProcess);
    commandNumber = 0;
    answeredCommand = 0;
    exePath = requestedProgram.isEmpty() ? findExecutable() : requestedProgram;
    debugLog("Exiftool path: %s\n", qUtf8Printable(exePath));
    const bool started = !exePath.isEmpty()
                         && process->start(exePath, processArgs, env, childProcess::stderrMode::capture)
                         && process->isRunning();
    deadCause = started ? deadCause_t::none : exePath.isEmpty() ? deadCause_t::notFound : deadCause_t::notStarted;
    if (started) {
        everStarted = true;
        // A child takes our limits over; a copy it cannot finish may be
        // explained by this one (see rewriteFile).
        struct rlimit limit {};
        startedFileSizeLimit = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                   ? qint64(std::min<rlim_t>(limit.rlim_cur, rlim_t(INT64_MAX)))
                                   : qint64(-1);
    }
    commandLock.release();
    return started;
}

exiftoolDaemon::restart_t exiftoolDaemon::startAgainIfEnded(bool onlyWhenIdle)
{
    if (!everStarted || stopRequested || versionPending || waitsCancelled)
        return restart_t::notNeeded;
    // A command of another thread that holds the process finishes first.
    if (onlyWhenIdle ? !commandLock.tryAcquire() : !lockWait())
        return restart_t::notNeeded;
    const bool ended = !process || !process->isRunning();
    if (ended) {
        debugLog("%s: exiftool has ended (exit code %d); starting it again\n", "exiftoolDaemon::startAgainIfEnded",
                 process ? process->exitCode() : -1);
        process.reset();
    }
    commandLock.release();
    if (!ended)
        return restart_t::notNeeded;
    running = start();
    if (!running)
        debugLog("Error! Failed to start exiftool.\n");
    return running ? restart_t::restarted : restart_t::failed;
}

bool exiftoolDaemon::stop(bool takeLock)
{
    debugLog("Terminating exiftool...\n");
    if (!process)
        return false;
    if (!process->isRunning()) {
        // Told to quit already (requestStop) and gone by now: it stopped as
        // asked. Any other end came before we asked.
        const bool asked = stopRequested;
        stopRequested = false;
        process.reset();
        return asked;
    }
    bool locked = false;
    if (takeLock) {
        // A version query still waiting is cut short (it releases the lock).
        if (versionPending)
            versionCancelled = true;
        versionRun.waitForFinished();
        versionCancelled = false;
        commandLock.acquire();
        locked = true;
    }
    if (!stopRequested)
        sendQuit();
    stopRequested = false;
    const bool ended = process->waitForFinished(5000);
    if (!ended)
        process->kill(); // never leave it behind
    process.reset();
    if (locked)
        commandLock.release();
    return ended;
}

void exiftoolDaemon::requestStop()
{
    waitsCancelled = true;
    versionRun.waitForFinished();
    warmUpRun.waitForFinished();
    if (stopRequested || !process || !process->isRunning())
        return;
    // A command still running on a worker finishes first: the quit written
    // into its exchange would cut its reply short. A command that hangs
    // does not keep the program from ending.
    const bool locked = commandLock.tryAcquire(1, 5000);
    sendQuit();
    stopRequested = true;
    if (locked)
        commandLock.release();
}

void exiftoolDaemon::sendQuit()
{
    process->readAvailable();
    process->write(QByteArrayLiteral("-stay_open\nFalse\n-execute\n"));
    process->closeWrite();
}

QStringList exiftoolDaemon::listTempDirs()
{
    QStringList dirs;
    const QDir scratch(scratchDir());
    const QFileInfoList entries =
        scratch.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &fi : entries) {
        if (!fi.fileName().startsWith(QLatin1String("par-")))
            continue;
        debugLog("EXIFTOOL TEMP_%d: %s\n", int(dirs.size()), qUtf8Printable(fi.filePath()));
        dirs << QDir::toNativeSeparators(fi.absoluteFilePath());
    }
    return dirs;
}

bool exiftoolDaemon::restart()
{
    const QStringList dirs = listTempDirs();
    const bool cursor = onGuiThread() && qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (cursor)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    bool result = false;
    for (const QString &d : dirs) {
        if (!QFileInfo::exists(d) || !stop(true))
            continue;
        const bool removed = QDir(d).removeRecursively();
        debugLog("Restarting exiftool...\n");
        stop(false);
        running = start();
        result = result || removed;
        if (!running) {
            debugLog("Error! Failed to start exiftool.\n");
            reportErrorOnce();
        }
    }
    if (cursor)
        QGuiApplication::restoreOverrideCursor();
    return result;
}

void exiftoolDaemon::reportErrorOnce()
{
    if (!errorReported.exchange(true))
        emit showError();
}

bool exiftoolDaemon::lockWait()
{
    const bool gui = onGuiThread();
    for (int i = 0; i < LOCK_ATTEMPTS; ++i) {
        if (!gui) {
            // Short slices: a wait cancelled by the owner ends at once.
            for (int slice = 0; slice < 10; ++slice) {
                if (waitsCancelled.load())
                    break;
                if (commandLock.tryAcquire(1, 25)) {
                    debugLog("tryLock success i=%d!\n", i);
                    return true;
                }
            }
            if (waitsCancelled.load())
                break;
            continue;
        }
        // On the GUI thread the 250 ms attempt is cut into short slices so the
        // window keeps painting; user input stays queued until the call ends.
        for (int slice = 0; slice < 10; ++slice) {
            if (commandLock.tryAcquire(1, 25)) {
                debugLog("tryLock success i=%d!\n", i);
                return true;
            }
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    debugLog("tryLock failed!\n");
    return false;
}

bool exiftoolDaemon::run(const QStringList &args, QStringList *out)
{
    return execute(args, out, false, DEFAULT_POLL_LIMIT, true);
}

QString exiftoolDaemon::notRunningReason() const
{
    const QString path = QDir::toNativeSeparators(exePath);
    switch (deadCause.load()) {
    case deadCause_t::none: return QString();
    case deadCause_t::notFound:
        return tr("exiftool was not found: install it (Debian package libimage-exiftool-perl) or put it on the PATH.");
    case deadCause_t::notStarted: return tr("exiftool (%1) could not be started.").arg(path);
    case deadCause_t::noAnswer: return tr("exiftool (%1) did not answer when it was started.").arg(path);
    case deadCause_t::ended: return tr("exiftool (%1) ended unexpectedly.").arg(path);
    }
    return QString();
}

bool exiftoolDaemon::execute(QStringList args, QStringList *out, bool noLock, int pollLimit,
                             bool reportError)
{
    return executeCommand(std::move(args), out, noLock, pollLimit, reportError, nullptr, nullptr);
}

bool exiftoolDaemon::executeCommand(QStringList args, QStringList *out, bool noLock, int pollLimit,
                                    bool reportError, QString *why, QByteArray *errors)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Encode first: a command with an argument that cannot be passed is
    // refused before anything is sent.
    QByteArray payload;
    for (const QString &a : args) {
        QByteArray line;
        if (!encodeArgument(a, &line)) {
            debugLog("%s: refused argument with a line break: '%s'\n", "exiftoolDaemon::execute",
                     qUtf8Printable(QString(a).replace(QLatin1Char('\n'), QLatin1String("\\n"))
                                        .replace(QLatin1Char('\r'), QLatin1String("\\r"))));
            return fail(tr("A file name holds a line break, which exiftool cannot be given."));
        }
        payload += line + '\n';
    }

    bool locked = false;
    if (!noLock) {
        if (!lockWait())
            return fail(tr("exiftool stayed busy with another command."));
        locked = true;
    }
    auto unlock = [&]() {
        if (locked)
            commandLock.release();
        locked = false;
    };

    if (!running || !process || !process->isRunning()) {
        debugLog("Exiftool is not running!\n");
        unlock();
        running = false;
        if (deadCause.load() == deadCause_t::none)
            deadCause = process ? deadCause_t::ended : deadCause_t::notStarted;
        if (reportError)
            reportErrorOnce();
        return fail(notRunningReason());
    }

    if (!args.isEmpty()) {
        process->readAvailable(); // what an earlier command left behind
        const QByteArray errors = process->takeStderr();
        if (!errors.isEmpty())
            debugLog("exiftool stderr: %s\n", errors.trimmed().constData());
        for (const QString &a : args)
            debugLog("EX: %s\n", qUtf8Printable(a));
        ++commandNumber;
        payload += "-execute" + QByteArray::number(commandNumber) + '\n';
        process->write(payload); // a failed write shows as a dead process below
    } else if (answeredCommand == commandNumber) {
        // The current command was answered already: nothing pending.
        if (!noLock)
            unlock();
        return true;
    }
    const int current = commandNumber;

    const int outBase = out ? out->size() : 0;
    const int waitMs = noLock ? 0 : 100;
    int idlePolls = 0;
    int linesRead = 0;
    bool anyLine = false;
    bool ready = false;
    bool timedOut = false;
    bool processEnded = false;
    for (;;) {
        if (idlePolls > (anyLine ? 4 * pollLimit : pollLimit)) {
            timedOut = true;
            break;
        }
        bool ended = false;
        int wait = waitMs;
        while (linesRead < MAX_REPLY_LINES) {
            QByteArray raw;
            const childProcess::readStatus st = process->readLine(&raw, wait);
            wait = 0;
            if (st == childProcess::readStatus::endOfStream) {
                ended = true;
                break;
            }
            if (st == childProcess::readStatus::timedOut)
                break;
            anyLine = true;
            QString line = QString::fromUtf8(raw);
            line.remove(QLatin1String("\r\n"));
            line.remove(QLatin1Char('\n'));
            debugLog("********* line='%s'\n", qUtf8Printable(line));
            const int marker = readyMarkerNumber(line);
            if (marker == current) {
                ready = true;
                answeredCommand = current;
                debugLog("exiftool exec command (done)\n");
                break;
            }
            if (marker >= 0) {
                // The late end of an earlier command: its lines are not ours.
                debugLog("%s: discarded a late reply (command %d, waiting for %d)\n",
                         "exiftoolDaemon::execute", marker, current);
                if (out)
                    out->erase(out->begin() + outBase, out->end());
                linesRead = 0;
                continue;
            }
            if (out)
                out->append(line);
            idlePolls = 0;
            ++linesRead;
        }
        if (ended) {
            // The child closed its output: it is ending. Reap it, so the next
            // command finds it dead rather than racing its exit.
            const bool gone = process->waitForFinished(1000);
            debugLog("Exiftool crashed. State = %d\n", gone ? 0 : 2);
            processEnded = true;
            deadCause = deadCause_t::ended;
            break;
        }
        if (!ready)
            debugLog("exiftool exec command (not ready yet: %d)\n", idlePolls);
        if (linesRead >= MAX_REPLY_LINES)
            break;
        ++idlePolls;
        if (ready)
            break;
    }

    // What exiftool said on its standard error about this command (it
    // writes there before its end marker).
    if (errors && !args.isEmpty() && process)
        *errors = process->takeStderr();
    if (noLock)
        return ready;
    if (timedOut)
        debugLog("Exiftool timeout!\n");
    unlock();
    if (ready && !timedOut)
        return true;
    return fail(processEnded ? notRunningReason()
                : timedOut   ? tr("exiftool did not answer in time.")
                             : tr("exiftool's answer was cut short."));
}

void exiftoolDaemon::checkExiftoolSlot()
{
    if (!versionLines.isEmpty() && running) {
        version = versionLines.first();
        debugLog("Exiftool version: %s\n", qUtf8Printable(version));
    } else {
        version = QStringLiteral("?");
        debugLog("Exiftool version: [couldn't get it in time...]\n");
        running = false;
        reportErrorOnce();
    }
}
