#ifndef EXIFTOOLCHILDREN_H
#define EXIFTOOLCHILDREN_H

// The exiftool processes a test program started, and an end for them as a
// crash or the system's memory killer would give it.

#include "waitFor.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace testSupport {

// The exiftool processes this test program started (its children in
// stay-open mode), ended ones left out.
inline QList<pid_t> exiftoolChildren()
{
    QList<pid_t> found;
    const pid_t self = getpid();
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].toInt() != self)
            continue;
        if (cmdline.readAll().contains("-stay_open"))
            found << pid;
    }
    return found;
}

// Kills pid and waits until it has ended (a zombie until its parent reaps it).
inline bool killAndWait(pid_t pid)
{
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
        return false;
    return waitFor([pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray s = stat.readAll();
        return s.mid(s.lastIndexOf(')') + 2).startsWith("Z");
    });
}

} // namespace testSupport

#endif // EXIFTOOLCHILDREN_H
