#ifndef HELDEXIFTOOL_H
#define HELDEXIFTOOL_H

// A save held inside its finishing step. An exiftool stand-in (the numbered
// stay-open protocol) holds the metadata run ahead of a JPEG save, the one
// on the session's stand-in picture "~exif_ahead.jpg", until a line comes
// through a fifo; it says "held" first. Everything else it answers at once
// without writing anything, which a save takes as a file that keeps its
// metadata as it is. A save's finishing step that waits for that run (or
// for exiftool, busy with it) keeps the window's events going; a test acts
// there, then lets the stand-in go on.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowSaving.h"
#include "project/backgroundJob.h"
#include "testSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace heldExiftool {

inline const char *script()
{
    return R"(#!/bin/bash
args=()
while IFS= read -r line; do
  case "$line" in
    -execute*)
      n="${line#-execute}"
      hold=0
      for a in "${args[@]}"; do
        case "$a" in
          -ver) echo "99.1-standin" ;;
          *~exif_ahead.jpg) hold=1 ;;
        esac
      done
      if [ $hold = 1 ]; then echo "held"; IFS= read -r go < 'FIFO'; fi
      args=()
      echo "{ready$n}"
      ;;
    *) args+=("$line") ;;
  esac
done
)";
}

// Makes the fifo and the stand-in in dir; the stand-in's path, empty when
// either could not be made.
inline QString makeStandIn(const QString &dir, QString *fifo)
{
    *fifo = dir + "/hold";
    if (::mkfifo(QFile::encodeName(*fifo).constData(), 0600) != 0)
        return QString();
    const QString standIn = dir + "/exiftool-held";
    if (!testSupport::writeFile(standIn, QByteArray(script()).replace("FIFO", QFile::encodeName(*fifo))))
        return QString();
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return standIn;
}

// Runs act once while the save started last is inside its finishing step:
// no job of the window's saving role runs any more, the save's end (ended)
// has not come yet, and the stand-in holds. Then the stand-in goes on, and
// the save's end is waited for. False when the save ended without being
// seen held.
inline bool actWhileFinishing(mainWindow &w, const QString &fifo, QSignalSpy &ended, const std::function<void()> &act)
{
    const int before = int(ended.count());
    bool held = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (held || ended.count() != before)
            return;
        for (const backgroundJob *job : w.saving->findChildren<backgroundJob *>())
            if (job->isRunning())
                return;
        // Opens only while the stand-in waits at the other end.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        held = true;
        poll.stop();
        act();
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    });
    poll.start();
    QElapsedTimer t;
    t.start();
    while (ended.count() == before && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return held;
}

} // namespace heldExiftool

#endif // HELDEXIFTOOL_H
